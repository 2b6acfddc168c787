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
the picture, or for an interlaced PNG the preview of its first pass. For
the kinds shown exactly at once, the pixels shown first must be those shown
once the whole picture is decoded. The CPU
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
an interlaced PNG, timed as a process from start to end; Qt's decoder,
timed by itself, for the largest GIF and BMP). The stall's anchor is a
fixed 16 ms, one frame.

Rounds alternate which goes first; each figure is the median of the rounds'
ratios. Sizes: every kind at 6000x4000, where the times to shown have their
goals; the baseline JPEG and the PNG also from 1 to 150 megapixels, and the
largest pictures the memory budget takes (a 110 megapixel 16-bit RGBA PNG,
150 megapixel JPEGs and BMP, 96 megapixel progressive JPEG and GIF), whose
times to shown are reported and whose stalls have the goal. The pictures
are made once into the benchmarks' folder.

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_INSERT_RUNS
(rounds, default 7; the larger sizes take fewer), BENCH_INSERT_ONLY (a word
that the figures to run name, e.g. PNG).
"""

import os
import subprocess
import sys
import time

import paired
import pictures
import xsession
from xsession import log

GOAL_FLOOR = 1.5
GOAL_WHOLE = 0.30
GOAL_STALL_MS = 16.0


class Kind:
    def __init__(self, name, file, anchor, exact=True):
        self.name, self.file, self.anchor, self.exact = name, file, anchor, exact

ANCHOR_NAMES = {"corner-jpeg": "libjpeg-turbo decoding only the box's part, skipping and cropping",
                "corner-jpeg6": "libjpeg-turbo decoding only the box's part of the turned photo",
                "corner-png": "libpng making only the rows the box needs",
                "djpeg": "djpeg decoding the whole file",
                "convert": "ImageMagick decoding the whole file",
                "qt": "Qt's decoder reading the whole file"}


def goal(anchor):
    return GOAL_FLOOR if anchor.startswith("corner") else GOAL_WHOLE


KINDS = {
    "baseline JPEG": Kind("baseline JPEG", "photo.jpg", "corner-jpeg"),
    "JPEG turned by EXIF orientation 6": Kind("JPEG turned by EXIF orientation 6", "photo-exif6.jpg",
                                              "corner-jpeg6"),
    "PNG": Kind("PNG", "photo.png", "corner-png"),
    "progressive JPEG": Kind("progressive JPEG", "photo-progressive.jpg", "djpeg"),
    "GIF": Kind("GIF", "photo.gif", "convert"),
    "BMP": Kind("BMP", "photo.bmp", "convert"),
    "interlaced PNG": Kind("interlaced PNG", "photo-interlaced.png", "convert", exact=False),
    "16-bit RGBA PNG": Kind("16-bit RGBA PNG", "deep.png", "corner-png"),
}

# (kind, width, height, rounds factor, anchor or None for the kind's):
# every kind at 24 megapixels, whose times to shown have their goals; growth
# with size for the two commonest, and the largest the budget takes, whose
# times are reported beside (their stalls keep the goal). Debian's
# ImageMagick holds at most 256 MiB of pixels in memory and puts the rest
# on disk, so the largest GIF and BMP are measured against Qt's decoder.
GOAL_SIZE = (6000, 4000)
PLAN = [(name, 6000, 4000, 1.0, None) for name in ("baseline JPEG", "JPEG turned by EXIF orientation 6", "PNG",
                                                    "progressive JPEG", "GIF", "BMP", "interlaced PNG")]
PLAN += [(name, w, h, 0.7, None) for name in ("baseline JPEG", "PNG") for w, h in ((1200, 800), (12000, 8000))]
PLAN += [("baseline JPEG", 15000, 10000, 0.5, None), ("JPEG turned by EXIF orientation 6", 15000, 10000, 0.5, None),
         ("PNG", 15000, 10000, 0.5, None), ("16-bit RGBA PNG", 12800, 8600, 0.5, None),
         ("BMP", 15000, 10000, 0.5, "qt"), ("progressive JPEG", 12000, 8000, 0.5, None),
         ("GIF", 12000, 8000, 0.5, "qt")]


def anchor_once(anchor, path, box, bench_dir):
    """The anchor's (wall ms, CPU ms)."""
    width, height = box[2], box[3]
    if anchor.startswith("corner"):
        form = "png" if anchor == "corner-png" else "jpeg"
        command = [os.path.join(bench_dir, "anchor_corner_decode"), form, path, str(width), str(height)]
        if anchor == "corner-jpeg6":
            command.append("6")
        out = subprocess.run(command, capture_output=True, check=True, timeout=120).stdout.split()
        return float(out[0]), float(out[1])
    if anchor == "qt":
        command = [os.path.join(bench_dir, "anchor_jpeg_decode"), "--qt", path]
    elif anchor == "djpeg":
        command = ["djpeg", "-outfile", "/dev/null", path]
    else:
        command = ["convert", path + ("[0]" if path.endswith(".gif") else ""), "rgba:/dev/null"]
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE if anchor == "qt" else subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    output = process.stdout.read() if process.stdout else b""
    _, status, usage = os.wait4(process.pid, 0)
    wall = (time.monotonic() - started) * 1000.0
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError("%s failed with %d" % (command[0], process.returncode))
    # The wall time is the process's, start-up and all, but for Qt's decoder,
    # which times itself: Qt's own start-up is not the decoder's.
    if anchor == "qt":
        wall = float(output)
    return wall, (usage.ru_utime + usage.ru_stime) * 1000.0


def ours_once(session, binary, env, box, kind):
    """One fresh program's Insert: (ms to shown, CPU ms to shown, longest stall ms)."""
    program, window = xsession.start_program(session, binary, env)
    try:
        xsession.open_insert_1(session)
        session.quiet(window.id, 0.2, 10.0)
        watch = pictures.ShownWatch(session, program, window, box)
        started = time.monotonic()
        session.press("Return")
        shown, first, cpu_shown = watch.wait(300.0)
        pictures.wait_settled_pinging(session, program.pid)
        pinger = watch.pinger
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


def main():
    binary, bench_dir = xsession.paths()
    if not binary:
        return 2
    runs = int(os.environ.get("BENCH_INSERT_RUNS", "7"))
    only = os.environ.get("BENCH_INSERT_ONLY", "")
    made = pictures.Pictures(bench_dir)
    with xsession.program_desktop() as desktop:
        session, env, drive_file = desktop.session, desktop.env, desktop.insert_1
        box = pictures.calibrate(session, binary, env, drive_file)
        log("bench_insert_shown: the box shows %dx%d pixels at %d,%d" % (box[2], box[3], box[0], box[1]))
        for name, width, height, factor, anchor in PLAN:
            kind = KINDS[name]
            anchor = anchor or kind.anchor
            size = "%dx%d" % (width, height)
            if only and only not in "%s %s" % (name, size):
                continue
            source = made.path(width, height, kind.file)
            if os.path.exists(drive_file):
                os.remove(drive_file)
            os.symlink(source, drive_file)
            log("bench_insert_shown: %s %s, %.1f MB" % (name, size, os.path.getsize(source) / 1e6))
            anchor_once(anchor, source, box, bench_dir)  # fills the file cache
            rounds = max(3, int(round(runs * factor)))
            shown, anchor_ms, cpu, anchor_cpu, stalls = [], [], [], [], []
            for i in range(rounds):
                for which in (("ours", "anchor") if paired.ours_first(i) else ("anchor", "ours")):
                    if which == "ours":
                        ms, cpu_ms, stall = ours_once(session, binary, env, box, kind)
                        shown.append(ms)
                        cpu.append(cpu_ms)
                        stalls.append(stall)
                    else:
                        ms, cpu_ms = anchor_once(anchor, source, box, bench_dir)
                        anchor_ms.append(ms)
                        anchor_cpu.append(cpu_ms)
            label = "Insert %s %s" % (name, size)
            print(paired.line("%s, Return to picture shown (anchor: %s)" % (label, ANCHOR_NAMES[anchor]), "ms",
                              shown, anchor_ms, goal(anchor) if (width, height) == GOAL_SIZE else None),
                  flush=True)
            print(paired.line("%s, CPU time to picture shown (anchor: the same anchor's CPU time)" % label, "ms",
                              cpu, anchor_cpu, None), flush=True)
            print(paired.line("longest GUI stall, %s until decoded whole (anchor: a fixed 16 ms)" % label, "ms",
                              stalls, [GOAL_STALL_MS] * len(stalls), 1.0), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
