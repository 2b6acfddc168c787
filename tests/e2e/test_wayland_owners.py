"""Pasting on native Wayland from another program that is slow to write or never writes.

The owner is wl-copy, whose every transfer is written by a `cat` of its
own; the test puts a `cat` of its own first on wl-copy's PATH that writes
in pieces 1.5 s apart (slow), or holds the pipe and writes nothing (hung).
As on X11, a slow owner must be waited for while the window goes on
handling the compositor's events, and a hung one reported: here after the
second that Qt's Wayland plugin waits for a piece of the data, on the GUI
thread, before it gives up with nothing.
"""

import os
import re
import stat
import subprocess
import time
import unittest

from desktops import _ClipboardCases
from harness import WAYLAND, make_png, poll
from peers import PICTURE, TEXT, WlClipboard

# wl-copy also runs `cat` without arguments to copy its input; that one is
# the system's. wl-copy serves one transfer at a time, and weston reads the
# first type of every new selection at once, to keep a copy: that first
# transfer goes at full speed.
_CAT = """#!/usr/bin/python3
import os, sys, time
if len(sys.argv) == 1:
    os.execv("/bin/cat", ["cat"])
data = open(sys.argv[1], "rb").read()
served = os.path.join(os.path.dirname(sys.argv[0]), "served")
first = not os.path.exists(served)
open(served, "a").close()
pause = os.environ["OWNER_PAUSE"]
if first:
    sys.stdout.buffer.write(data)
elif pause == "never":
    time.sleep(3600)
else:
    piece = -(-len(data) // 6)
    for start in range(0, len(data), piece):
        sys.stdout.buffer.write(data[start:start + piece])
        sys.stdout.buffer.flush()
        time.sleep(float(pause))
"""

_TOPLEVEL = re.compile(r"-> xdg_surface@\d+\.get_toplevel\(")
_POINTER_MOTION = re.compile(r"^\[\s*(\d+)\.(\d+)\]\s+wl_pointer@\d+\.motion\(", re.M)


class _PausingOwner(WlClipboard):
    """wl-copy writing through the test's `cat`, pausing `pause` seconds ("never": for ever)."""

    def __init__(self, folder, pause):
        super().__init__()
        self._path = folder + os.pathsep + os.environ.get("PATH", "")
        self._pause = pause

    def own(self, desktop, kind, data):
        argv = ["wl-copy"] + (["--type", "image/png"] if kind == PICTURE else [])
        with open(os.path.join(desktop.tmp, "wl-copy.log"), "ab") as log:
            owner = desktop.spawn(argv, stdin=subprocess.PIPE, stdout=log, stderr=log,
                                  env=desktop.environment(PATH=self._path, OWNER_PAUSE=self._pause))
        owner.stdin.write(data)
        owner.stdin.close()
        if owner.wait(timeout=60) != 0:
            raise AssertionError("wl-copy failed:\n" + desktop._log("wl-copy.log"))


def _noise(x, y):
    return ((x * 7919 + y * 104729) % 251, (x * y * 31) % 253, (x * 13 + y * 17) % 255)


# Name, kind and the data.
DATA = (
    ("text", TEXT, ("慢的主人\r\n第二行\n" * 20000).encode()),
    ("picture", PICTURE, make_png(240, 160, _noise)),
)


class _PausingOwnerCases(_ClipboardCases):
    """The steps every row takes; the rows are added below."""

    desktop_kind = WAYLAND

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.desktop.tmp, "bin")
        os.makedirs(self.folder)
        cat = os.path.join(self.folder, "cat")
        with open(cat, "w") as f:
            f.write(_CAT)
        os.chmod(cat, stat.S_IRWXU)
        self.start()
        self.copy_focused_box(TEXT)  # the first Copy makes Paste available

    def toplevels(self):
        return len(_TOPLEVEL.findall(self.program.log()))

    def move_pointer_for(self, seconds):
        """Moves the pointer over the middle of the output, where the window is."""
        width, height = self.desktop.output_size()
        started = time.monotonic()
        while time.monotonic() - started < seconds:
            x = width // 2 - 80 + int((time.monotonic() - started) * 40) % 160
            self.desktop.move_pointer(x, height // 2)
            time.sleep(0.1)

    def run_slow(self, kind, data):
        self.own_with(_PausingOwner(self.folder, "1.5"), kind, data)
        self.key(*self._BOX[kind])
        windows = self.toplevels()
        marks = len(_POINTER_MOTION.findall(self.program.log()))
        self.key("ctrl+v")
        # The window handles the compositor's events all along: the
        # pointer's moves are dispatched as they come.
        self.move_pointer_for(6)
        stamps = [int(s) for s, _ in _POINTER_MOTION.findall(self.program.log())][marks:]
        self.assertGreater(len(stamps), 20, "the pointer's moves were not dispatched")
        longest = max((b - a) % 2**32 for a, b in zip(stamps, stamps[1:]))
        self.assertLess(longest, 1000, f"no event was dispatched for {longest} ms")
        self.copy_focused_box(kind)
        self.assertEqual(self.toplevels(), windows, "an error was reported")
        status, got = WlClipboard().read(self.desktop, kind)
        self.assertEqual(status, 0)
        if kind == TEXT:
            self.assertTextBytes(got, data)
        else:
            self.assertSamePicture(got, data)

    def run_hung(self, kind, data):
        self.own_with(_PausingOwner(self.folder, "never"), kind, data)
        self.key(*self._BOX[kind])
        windows = self.toplevels()
        started = time.monotonic()
        self.key("ctrl+v")
        poll(lambda: self.toplevels() > windows, timeout=10, what="the error report",
             describe=self.desktop.describe)
        elapsed = time.monotonic() - started
        self.assertGreater(elapsed, 0.8)
        self.assertLess(elapsed, 8.0)
        self.program.assert_running()


# Qt 6.4's Wayland plugin reads another program's data itself, on the GUI
# thread, polling the pipe for a second at a time: when nothing comes for a
# second it hands back nothing and drops what came before
# (QWaylandMimeData::readData). A data device of the program's own cannot
# read instead on weston, which lets only the offer it made last for a
# selection be read, and that one goes to Qt's device.
# The program reports such an owner as one that did not answer.
_QT_GIVES_UP_AFTER_1_S = "Qt's Wayland plugin drops a transfer that pauses for 1 s"

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {
    "test_slow_text": _QT_GIVES_UP_AFTER_1_S,
    "test_slow_picture": _QT_GIVES_UP_AFTER_1_S,
}


def _row(name, run, kind, data):
    def test(self):
        getattr(self, run)(kind, data)
    return unittest.expectedFailure(test) if name in EXPECTED_FAILURES else test


# One test per owner (slow: writes in six pieces 1.5 s apart; hung: writes
# nothing) and data.
PausingOwnerOnWaylandTest = type("PausingOwnerOnWaylandTest", (_PausingOwnerCases,), {
    f"test_{owner}_{name}": _row(f"test_{owner}_{name}", "run_" + owner, kind, data)
    for owner in ("slow", "hung") for name, kind, data in DATA})


if __name__ == "__main__":
    unittest.main()
