"""The pictures the Python picture benchmarks insert and paste, made once
into the benchmarks' folder, and a watch on a picture box: when it first
shows something other than before, read back from the X server."""

import os
import struct
import subprocess
import time
import zlib

import xsession
from xsession import log

# The box's colour of calibration, which nothing else in the window uses.
MARK = (242, 0, 14)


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
            log("pictures: making %s" % os.path.basename(path))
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
        elif name in ("photo.png", "photo.bmp", "photo.gif", "deep.png"):
            kind = "deep" if name == "deep.png" else "photo"
            extension = os.path.splitext(name)[1]
            run([self.maker, "--make", out + extension, str(width), str(height), kind])
            os.rename(out + extension, out)
        elif name == "photo-interlaced.png":
            run(["convert", self.path(width, height, "photo.png"), "-interlace", "PNG", "png:" + out])
        else:
            raise ValueError(name)


def intersects(area, rect):
    x, y, w, h = area
    rx, ry, rw, rh = rect
    return x < rx + rw and rx < x + w and y < ry + rh and ry < y + h


def contains(area, rect):
    x, y, w, h = area
    rx, ry, rw, rh = rect
    return x <= rx and y <= ry and rx + rw <= x + w and ry + rh <= y + h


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


class ShownWatch:
    """Watches `box` (x, y, width, height) of the program's `window` from now
    on, pinging the window meanwhile: wait() tells when the box first showed
    something other than it does now."""

    def __init__(self, session, program, window, box):
        self.session, self.program, self.window, self.box = session, program, window, box
        self.before = session.grab(window, box)
        # The menu open now closes before the picture comes; what it leaves
        # to be painted again is no sign of the picture.
        self.menus = session.popup_areas(window)
        self.pinger = xsession.Pinger(session, window)
        session.pump(0.05)  # a few pings answered before
        self.cpu_before = xsession.cpu_ms(program.pid)
        del session.damage_areas[:]

    def painted(self, area):
        return intersects(area, self.box) and not any(contains(menu, area) for menu in self.menus)

    def wait(self, timeout):
        """(time of the damage after which the box changed, its pixels then, the program's CPU ms
        since this watch began until then). The time is taken as the damage comes in; the
        pixels are read back only after it, so that reading them holds up no other damage."""
        deadline = time.monotonic() + timeout
        windows = len(self.session.mapped)
        while time.monotonic() < deadline:
            self.session.pump(0.001)
            if len(self.session.mapped) > windows:
                raise RuntimeError("the program opened a window, an error report, instead of showing the picture")
            areas = [a for a in self.session.damage_areas if a[1] == self.window.id and self.painted(a[2:])]
            del self.session.damage_areas[:]
            if not areas:
                continue
            cpu = xsession.cpu_ms(self.program.pid) - self.cpu_before
            pixels = self.session.grab(self.window, self.box)
            if pixels != self.before:
                return areas[0][0], pixels, cpu
        raise RuntimeError("the box did not change within %.0f s" % timeout)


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
