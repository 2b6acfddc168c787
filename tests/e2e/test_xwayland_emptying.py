"""The program on Xwayland empties the clipboard of Wayland programs too, on
weston, mutter, kwin and sway.

Each compositor carries the clipboard between its Wayland programs and
Xwayland's; an X11 clipboard left to nobody is not something any of them
passes on as an empty Wayland clipboard. What a Wayland program (wl-copy)
put there before the program's start must be gone for Wayland programs
(wl-paste) once the program's window has the keyboard; and a Copy of an
empty picture box must leave no earlier owner's data there either.
"""

import subprocess
import unittest

from desktop import xwayland_on
from harness import ProgramTestCase, poll
from peers import TEXT, WlClipboard

EARLIER_TEXT = "别的程序的文本 wl-copy before\r\n"
# How long after the keyboard's coming a Wayland program may still read the earlier text.
WITHIN_S = 5.0
# A read that gets no answer: kwin sends a data-control client no selection
# at all while its Xwayland holds no clipboard, and wl-paste waits for one.
READ_TIMEOUT_S = 5


class _EmptyingCases(ProgramTestCase):
    """The steps every row takes; the rows are added below for each compositor."""

    def wayland_read(self):
        """What wl-paste reads as text: (exit status, bytes); a read that gets
        no answer in time counts as nothing read."""
        try:
            result = self.desktop.run(["wl-paste", "--no-newline"], timeout=READ_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return None, b""
        finally:
            if self.desktop.program is not None and self.desktop.program.process.poll() is None:
                self.desktop.wait_for_focus_back(self.desktop.program.window)
        return result.returncode, result.stdout

    def assertEarlierTextGoes(self, what):
        """Waits up to WITHIN_S for wl-paste to stop reading EARLIER_TEXT."""
        reads = []

        def gone():
            status, data = self.wayland_read()
            reads.append((status, data))
            return data != EARLIER_TEXT.encode()

        try:
            poll(gone, timeout=WITHIN_S, what=what)
        except AssertionError:
            self.fail(f"{what}: wl-paste still read {EARLIER_TEXT!r} {WITHIN_S:g} s later "
                      f"({len(reads)} reads)")

    def own_earlier_text(self):
        peer = WlClipboard()
        reason = peer.missing()
        if reason:
            self.skipTest(reason)
        peer.own(self.desktop, TEXT, EARLIER_TEXT.encode())
        self.assertEqual(self.wayland_read(), (0, EARLIER_TEXT.encode()))

    def run_start_up(self):
        self.own_earlier_text()
        self.start()
        self.assertEarlierTextGoes("the start-up emptying")

    def run_empty_picture_copy(self):
        self.start()
        self.key("ctrl+c")  # the first Copy makes Paste available
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.own_earlier_text()
        self.desktop.wait_for_focus_back(self.program.window)
        self.key("Tab", "Tab", "ctrl+c")  # Picture1, which has no picture
        self.assertEarlierTextGoes("the Copy of an empty picture box")


def _row(run):
    return lambda self: getattr(self, run)()


for _compositor in ("weston", "mutter", "kwin", "sway"):
    _name = f"StartUpOnXwayland{_compositor.capitalize()}Test"
    globals()[_name] = type(_name, (_EmptyingCases,), {
        "desktop_kind": xwayland_on(_compositor),
        "test_start_up_empties_the_wayland_clipboard": _row("run_start_up"),
        "test_copy_of_an_empty_picture_box_empties_the_wayland_clipboard": _row("run_empty_picture_copy"),
    })
del _name, _compositor


if __name__ == "__main__":
    unittest.main()
