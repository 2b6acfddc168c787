#!/usr/bin/python3
"""Insert of a picture of each kind into Picture1: from the Return key to the
picture shown, the CPU time that took, and the longest the window could not
respond until the whole picture was decoded.

Ours: the program, started afresh for every round on an Xvfb of the
benchmark's own, Picture1 focused and its Pictures menu open (Tab, Tab,
Alt+P); the first item, Insert 1, chosen with Return. The clock starts just
before the Return key goes through XTEST and stops at the damage report
(XDamage, raw rectangles, on the top-level window) after which the box's
pixels, read back from the X server, are no longer those it showed before:
the picture, or for a progressive JPEG and an interlaced PNG or GIF the
preview of its first pass. For the kinds shown exactly at once, the pixels
shown first must be those shown once the whole picture is decoded. The CPU
time is the program's, all its threads, from the key to the picture shown.
Meanwhile _NET_WM_PING goes to the window every 4 ms (Qt answers it on the
GUI thread); the longest wait for an answer, until the program has settled
after decoding the whole picture, is the stall.

Anchors: for the kinds whose top-left part comes first in the file (a
baseline JPEG, one turned by its EXIF orientation, a PNG), the floor of
decoding only the box's part straight from the file (anchor_corner_decode:
libjpeg-turbo skipping and cropping; libpng making the rows the box needs),
timed by itself; for the others, the whole-file decode a program would do
instead (djpeg for a progressive JPEG, ImageMagick's convert for GIF, BMP and
an interlaced PNG), timed as a process from start to end. The stall's anchor
is a fixed 16 ms, one frame.

Rounds alternate which goes first; each figure is the median of the rounds'
ratios. Sizes: every kind at 6000x4000; the baseline JPEG and the PNG also
from 1 to 150 megapixels; and the largest pictures the memory budget takes
(a 110 megapixel 16-bit RGBA PNG, 150 megapixel JPEGs and BMP), for the stall
and the time shown. The pictures are made once into the benchmarks' folder.

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_INSERT_RUNS
(rounds, default 7; the larger sizes take fewer), BENCH_INSERT_ONLY (a word
that the figures to run name, e.g. PNG).
"""

import os
import struct
import subprocess
import sys
import time
import zlib

from Xlib import X

import paired
import xsession

GOAL_FLOOR = 1.5
GOAL_WHOLE = 0.30
GOAL_STALL_MS = 16.0
# The box's colour of calibration, which nothing else in the window uses.
MARK = (242, 0, 14)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def solid_png(width, height, colour):
    rows = (b"\x00" + bytes(colour) * width) * height

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def with_exif_orientation(jpeg, orientation):
    """The JPEG with an EXIF segment, after its start marker, that gives its orientation."""
    entry = struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0)
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) + entry + struct.pack(">I", 0)
    body = b"Exif\x00\x00" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


class Pictures:
    """The benchmark's pictures, made once into a folder of the benchmarks."""

    def __init__(self, bench_dir):
        self.maker = os.path.join(bench_dir, "anchor_jpeg_decode")
        self.folder = os.path.join(bench_dir, "pictures")
        os.makedirs(self.folder, exist_ok=True)

    def path(self, width, height, name):
        path = os.path.join(self.folder, "%dx%d-%s" % (width, height, name))
        if not os.path.exists(path):
            log("bench_insert_shown: making %s" % os.path.basename(path))
            self.make(width, height, name, path + ".part")
            os.rename(path + ".part", path)
        return path

    def make(self, width, height, name, out):
        def run(command, **kwargs):
            subprocess.run(command, check=True, stderr=subprocess.DEVNULL, **kwargs)

        if name == "photo.jpg":
            run([self.maker, "--make", out + ".jpg", str(width), str(height), "photo"])
            os.rename(out + ".jpg", out)
        elif name == "photo-exif6.jpg":
            with open(self.path(width, height, "photo.jpg"), "rb") as source, open(out, "wb") as target:
                target.write(with_exif_orientation(source.read(), 6))
        elif name == "photo-progressive.jpg":
            with open(out, "wb") as target:
                run(["jpegtran", "-progressive", "-copy", "all", self.path(width, height, "photo.jpg")],
                    stdout=target)
        elif name in ("photo.png", "photo.bmp", "deep.png"):
            kind = "deep" if name == "deep.png" else "photo"
            extension = os.path.splitext(name)[1]
            run([self.maker, "--make", out + extension, str(width), str(height), kind])
            os.rename(out + extension, out)
        elif name == "photo.gif":
            run(["convert", self.path(width, height, "photo.png"), "gif:" + out])
        elif name == "photo-interlaced.png":
            run(["convert", self.path(width, height, "photo.png"), "-interlace", "PNG", "png:" + out])
        else:
            raise ValueError(name)


# Limits that let ImageMagick hold the largest pictures in memory, as the
# program does, rather than in a cache on disk.
MAGICK_LIMITS = ["-limit", "area", "4GP", "-limit", "memory", "8GiB", "-limit", "map", "16GiB",
                 "-limit", "width", "1MP", "-limit", "height", "1MP"]


class Kind:
    def __init__(self, name, file, anchor, exact=True):
        self.name, self.file, self.anchor, self.exact = name, file, anchor, exact

    def anchor_name(self):
        return {"corner-jpeg": "libjpeg-turbo decoding only the box's part, skipping and cropping",
                "corner-jpeg6": "libjpeg-turbo decoding only the box's part of the turned photo",
                "corner-png": "libpng making only the rows the box needs",
                "djpeg": "djpeg decoding the whole file",
                "convert": "ImageMagick decoding the whole file"}[self.anchor]

    def goal(self):
        return GOAL_FLOOR if self.anchor.startswith("corner") else GOAL_WHOLE


KINDS = {
    "baseline JPEG": Kind("baseline JPEG", "photo.jpg", "corner-jpeg"),
    "JPEG turned by EXIF orientation 6": Kind("JPEG turned by EXIF orientation 6", "photo-exif6.jpg",
                                              "corner-jpeg6"),
    "PNG": Kind("PNG", "photo.png", "corner-png"),
    "progressive JPEG": Kind("progressive JPEG", "photo-progressive.jpg", "djpeg", exact=False),
    "GIF": Kind("GIF", "photo.gif", "convert"),
    "BMP": Kind("BMP", "photo.bmp", "convert"),
    "interlaced PNG": Kind("interlaced PNG", "photo-interlaced.png", "convert", exact=False),
    "16-bit RGBA PNG": Kind("16-bit RGBA PNG", "deep.png", "corner-png"),
}

# (kind, width, height, rounds factor): every kind at 24 megapixels, growth
# with size for the two commonest, and the largest the budget takes.
PLAN = [(name, 6000, 4000, 1.0) for name in ("baseline JPEG", "JPEG turned by EXIF orientation 6", "PNG",
                                              "progressive JPEG", "GIF", "BMP", "interlaced PNG")]
PLAN += [(name, w, h, 0.7) for name in ("baseline JPEG", "PNG") for w, h in ((1200, 800), (12000, 8000))]
PLAN += [("baseline JPEG", 15000, 10000, 0.5), ("JPEG turned by EXIF orientation 6", 15000, 10000, 0.5),
         ("PNG", 15000, 10000, 0.5), ("16-bit RGBA PNG", 12800, 8600, 0.5), ("BMP", 15000, 10000, 0.5),
         ("progressive JPEG", 12000, 8000, 0.5), ("GIF", 12000, 8000, 0.5)]


def anchor_once(kind, path, box, bench_dir):
    """The anchor's (wall ms, CPU ms)."""
    width, height = box[2], box[3]
    if kind.anchor.startswith("corner"):
        form = "png" if kind.anchor == "corner-png" else "jpeg"
        command = [os.path.join(bench_dir, "anchor_corner_decode"), form, path, str(width), str(height)]
        if kind.anchor == "corner-jpeg6":
            command.append("6")
        out = subprocess.run(command, capture_output=True, check=True, timeout=120).stdout.split()
        return float(out[0]), float(out[1])
    if kind.anchor == "djpeg":
        command = ["djpeg", "-outfile", "/dev/null", path]
    else:
        command = ["convert"] + MAGICK_LIMITS + [path + ("[0]" if path.endswith(".gif") else ""),
                                                 "rgba:/dev/null"]
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = (time.monotonic() - started) * 1000.0
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError("%s failed with %d" % (command[0], process.returncode))
    return wall, (usage.ru_utime + usage.ru_stime) * 1000.0


def intersects(area, rect):
    x, y, w, h = area
    rx, ry, rw, rh = rect
    return x < rx + rw and rx < x + w and y < ry + rh and ry < y + h


def wait_settled_pinging(session, pid, timeout=300.0):
    """Pumps, pinging, until the program has used under 10% of a CPU for 0.3 s."""
    deadline = time.monotonic() + timeout
    samples = [(time.monotonic(), xsession.cpu_ms(pid))]
    while time.monotonic() < deadline:
        session.pump(0.05)
        samples.append((time.monotonic(), xsession.cpu_ms(pid)))
        recent = [s for s in samples if s[0] >= samples[-1][0] - 0.3]
        if samples[-1][0] - samples[0][0] >= 0.3 and recent[0][0] <= samples[-1][0] - 0.25:
            if samples[-1][1] - recent[0][1] < 0.1 * 1000.0 * (samples[-1][0] - recent[0][0]):
                return
    raise RuntimeError("the program kept working for %.0f s" % timeout)


def ours_once(session, binary, env, box, kind):
    """One fresh program's Insert: (ms to shown, CPU ms to shown, longest stall ms)."""
    program, window = xsession.start_program(session, binary, env)
    try:
        xsession.open_insert_1(session)
        session.quiet(window.id, 0.2, 10.0)
        before = session.grab(window, box)
        pinger = xsession.Pinger(session, window)
        session.pump(0.05)  # a few pings answered before
        cpu_before = xsession.cpu_ms(program.pid)
        del session.damage_areas[:]
        started = time.monotonic()
        session.press("Return")
        shown = first = cpu_shown = None
        deadline = started + 300.0
        while shown is None:
            if time.monotonic() > deadline:
                raise RuntimeError("the picture was not shown")
            session.pump(0.001)
            areas = [a for a in session.damage_areas if a[1] == window.id and intersects(a[2:], box)]
            del session.damage_areas[:]
            if not areas:
                continue
            pixels = session.grab(window, box)
            if pixels != before:
                shown, first = areas[-1][0], pixels
                cpu_shown = xsession.cpu_ms(program.pid) - cpu_before
        wait_settled_pinging(session, program.pid)
        stall = pinger.stop()
        if program.poll() is not None:
            raise RuntimeError("the program ended during Insert")
        final = session.grab(window, box)
        if kind.exact and first != final:
            log("  the pixels shown first were not those of the whole picture")
            raise RuntimeError("the %s was first shown otherwise than whole" % kind.name)
        if not kind.exact and first == final:
            log("  (the %s was shown whole at once)" % kind.name)
        return (shown - started) * 1000.0, cpu_shown, stall
    finally:
        session.pinger = None
        xsession.stop(program)


def calibrate(session, binary, env, drive_file):
    """The rectangle of Picture1 that shows a picture, found by inserting one of one colour."""
    with open(drive_file, "wb") as f:
        f.write(solid_png(400, 400, MARK))
    program, window = xsession.start_program(session, binary, env)
    try:
        xsession.open_insert_1(session)
        session.press("Return")
        session.quiet(window.id, 0.3, 20.0)
        geometry = window.get_geometry()
        data = session.grab(window, (0, 0, geometry.width, geometry.height))
        wanted = bytes((MARK[2], MARK[1], MARK[0]))
        points = [(i // 4 % geometry.width, i // 4 // geometry.width)
                  for i in range(0, len(data), 4) if data[i:i + 3] == wanted]
        if not points:
            raise RuntimeError("the calibration picture was not shown")
        left, top = min(p[0] for p in points), min(p[1] for p in points)
        right, bottom = max(p[0] for p in points), max(p[1] for p in points)
        return (left, top, right - left + 1, bottom - top + 1)
    finally:
        xsession.stop(program)


def main():
    binary, bench_dir = xsession.paths()
    if not binary:
        return 2
    runs = int(os.environ.get("BENCH_INSERT_RUNS", "7"))
    only = os.environ.get("BENCH_INSERT_ONLY", "")
    pictures = Pictures(bench_dir)
    with xsession.program_desktop() as desktop:
        session, env, drive_file = desktop.session, desktop.env, desktop.insert_1
        box = calibrate(session, binary, env, drive_file)
        log("bench_insert_shown: the box shows %dx%d pixels at %d,%d" % (box[2], box[3], box[0], box[1]))
        for name, width, height, factor in PLAN:
            kind = KINDS[name]
            size = "%dx%d" % (width, height)
            if only and only not in "%s %s" % (name, size):
                continue
            source = pictures.path(width, height, kind.file)
            if os.path.exists(drive_file):
                os.remove(drive_file)
            os.symlink(source, drive_file)
            log("bench_insert_shown: %s %s, %.1f MB" % (name, size, os.path.getsize(source) / 1e6))
            anchor_once(kind, source, box, bench_dir)  # fills the file cache
            rounds = max(3, int(round(runs * factor)))
            shown, anchor, cpu, anchor_cpu, stalls = [], [], [], [], []
            for i in range(rounds):
                for which in (("ours", "anchor") if paired.ours_first(i) else ("anchor", "ours")):
                    if which == "ours":
                        ms, cpu_ms, stall = ours_once(session, binary, env, box, kind)
                        shown.append(ms)
                        cpu.append(cpu_ms)
                        stalls.append(stall)
                    else:
                        ms, cpu_ms = anchor_once(kind, source, box, bench_dir)
                        anchor.append(ms)
                        anchor_cpu.append(cpu_ms)
            label = "Insert %s %s" % (name, size)
            print(paired.line("%s, Return to picture shown (anchor: %s)" % (label, kind.anchor_name()), "ms",
                              shown, anchor, kind.goal()), flush=True)
            print(paired.line("%s, CPU time to picture shown (anchor: the same anchor's CPU time)" % label, "ms",
                              cpu, anchor_cpu, None), flush=True)
            print(paired.line("longest GUI stall, %s until decoded whole (anchor: a fixed 16 ms)" % label, "ms",
                              stalls, [GOAL_STALL_MS] * len(stalls), 1.0), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
