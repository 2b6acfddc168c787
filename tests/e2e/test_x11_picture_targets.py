"""A copied picture as other X clients see it: only the formats that are
served without encoding on the program's GUI thread are offered, each is
answered from the PNG made at Copy, and the window keeps answering while a
reader asks the way Qt programs do (application/x-qt-image)."""

import os
import select
import subprocess
import sys
import time
import unittest

from harness import (TIMEOUT, ProgramTestCase, X, make_png, png_pixels, png_size, prepare_drive_e, protocol,
                     xdisplay)
from test_x11_clipboard import Reader

BIG = (6000, 4000)
# Far above any normal answer; the figure itself belongs to the benchmarks.
STALL_BOUND = 1.0


def raw_rgb(png):
    """The pixels of `png` as RGB bytes, decoded by ImageMagick."""
    result = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"ImageMagick could not decode the PNG: {result.stderr[-400:]!r}")
    return result.stdout


def make_big_jpeg(path, size):
    """A photo-like JPEG: noise over a gradient, as costly to compress as a photo."""
    subprocess.run(["convert", "-size", "%dx%d" % size, "gradient:orange-navy", "-seed", "7", "-attenuate", "0.4",
                    "+noise", "Gaussian", "-quality", "85", path],
                   check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Pinger:
    """Another process that pings the program's window (_NET_WM_PING, which
    Qt answers on its GUI thread) until stopped, and tells the longest time
    one ping took. Qt answers to whoever redirects the root window's
    structure, so the pinger does that, passing every request on as it is:
    there must be no window manager."""

    def __init__(self, desktop, window):
        self.process = desktop.spawn([sys.executable, __file__, "--ping", str(window)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.process.stdout.readline().strip() != b"ready":
            raise AssertionError("the pinger did not start")

    def longest(self):
        """Stops pinging and returns (pings answered, longest round trip in s)."""
        self.process.stdin.close()
        answered, longest = self.process.stdout.readline().split()
        self.process.wait(timeout=TIMEOUT)
        return int(answered), float(longest)


def ping(window_id):
    """The pinger's side of Pinger: one ping at a time, until stdin closes."""
    d = xdisplay.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureRedirectMask)
    window = d.create_resource_object("window", window_id)
    protocols, ping_atom = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("_NET_WM_PING")
    d.flush()
    print("ready", flush=True)
    answered, longest, serial = 0, 0.0, 0
    stop = False
    while not stop:
        serial += 1
        sent = time.monotonic()
        window.send_event(protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [ping_atom, serial, window_id, 0, 0])),
            event_mask=X.NoEventMask)
        d.flush()
        while True:
            readable = select.select([d.fileno()] + ([] if stop else [sys.stdin]), [], [], 30)[0]
            if sys.stdin in readable and not sys.stdin.buffer.read1(1):
                stop = True
            while d.pending_events():
                e = d.next_event()
                if e.type == X.MapRequest:
                    e.window.map()
                elif e.type == X.ConfigureRequest:
                    e.window.configure(x=e.x, y=e.y, width=e.width, height=e.height,
                                       border_width=e.border_width)
                elif (e.type == X.ClientMessage and e.client_type == protocols
                        and e.data[1][0] == ping_atom and e.data[1][1] == serial):
                    answered += 1
                    longest = max(longest, time.monotonic() - sent)
                    break
            else:
                if time.monotonic() - sent > 30:
                    longest = max(longest, time.monotonic() - sent)
                    break
                continue
            break
        time.sleep(0.01)
    print(answered, "%.3f" % longest, flush=True)


class PictureTargetsTest(ProgramTestCase):

    def start_with_picture(self, size):
        """Starts the program with a JPEG of `size` as the first sample, inserts it into Picture1 and copies it."""
        drive_e = prepare_drive_e(os.path.join(self.desktop.tmp, "E"))
        self.jpeg = os.path.join(drive_e, "VB", "qdh_nr_x.jpg")
        make_big_jpeg(self.jpeg, size)
        self.start(drive_e)
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        self.key("Return")
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program to copy the picture")
        self.reader = Reader(self.desktop)
        self.addCleanup(self.reader.close)

    def read(self, target, timeout=60):
        window = self.reader.new_window()
        return self.reader.read([(window, target, "P")], timeout=timeout)["P"][0]

    def test_a_large_picture_offers_only_fast_targets_and_qt_readers_do_not_stall_the_window(self):
        self.start_with_picture(BIG)
        self.assertEqual(sorted(self.desktop.targets()),
                         ["MULTIPLE", "TARGETS", "TIMESTAMP", "application/x-qt-image", "image/jpeg", "image/png"])
        pinger = Pinger(self.desktop, self.program.window)
        started = time.monotonic()
        qt_image = self.read("application/x-qt-image")
        read_time = time.monotonic() - started
        answered, longest = pinger.longest()
        self.assertGreater(answered, 0)
        self.assertLess(longest, STALL_BOUND, f"the window stalled {longest:.2f} s "
                        f"while the picture was read in {read_time:.2f} s")
        self.assertEqual(png_size(qt_image), BIG)
        png = self.read("image/png")
        self.assertEqual(len(raw_rgb(png)), BIG[0] * BIG[1] * 3)
        self.assertEqual(png, qt_image)
        with open(self.jpeg, "rb") as f:
            self.assertEqual(self.read("image/jpeg"), f.read())
        # Formats not offered are refused at once, not encoded.
        started = time.monotonic()
        for target in ("image/bmp", "image/xpm", "PIXMAP"):
            with self.subTest(target=target):
                self.assertIsNone(self.read(target))
        self.assertLess(time.monotonic() - started, STALL_BOUND)
        self.program.assert_running()

    def test_a_pasted_picture_goes_back_as_png_in_both_its_targets(self):
        self.start()
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        picture = make_png(40, 30, lambda x, y: (x * 6, y * 8, 200))
        self.desktop.xclip_own(picture, "image/png")
        xclip = self.desktop.clipboard_owner()
        self.paste_from_another_program("Tab", "Tab")
        self.key("ctrl+c")
        ours = self.desktop.wait_for_new_owner(xclip, what="the program to copy the picture")
        self.reader = Reader(self.desktop)
        self.addCleanup(self.reader.close)
        self.assertEqual(sorted(self.desktop.targets()),
                         ["MULTIPLE", "TARGETS", "TIMESTAMP", "application/x-qt-image", "image/png"])
        for target in ("image/png", "application/x-qt-image"):
            with self.subTest(target=target):
                data = self.read(target)
                self.assertEqual(png_size(data), (40, 30))
                self.assertEqual(png_pixels(data), png_pixels(picture))
        self.assertEqual(self.desktop.clipboard_owner(), ours)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--ping"]:
        ping(int(sys.argv[2]))
    else:
        unittest.main()
