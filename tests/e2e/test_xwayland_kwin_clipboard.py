"""Every clipboard case on Xwayland under kwin_wayland (KDE): the program as an X11 client.

The X11 peers share Xwayland's clipboard with the program; wl-clipboard, a
native Wayland client, reaches it through the compositor's bridge between
the two clipboards.
"""

import shutil
import subprocess
import unittest

from desktop import xwayland_on
from desktops import clipboard_cases
from harness import ProgramTestCase
from peers import WlClipboard

# Every row passes, 10 MiB and pictures through the bridge included.
EXPECTED_FAILURES = {}

# On a loaded machine kwin's bridge now and then spoils a large transfer
# into the program: once a 10 MiB text from wl-copy came with 64 KiB of
# zeros from a 64 KiB boundary on (the program appends the bytes the X
# server gives it as they come), and once a paste from xsel read nothing
# while kwin's bridge took the same text from xsel for Wayland programs.
_KWIN_BRIDGE_UNDER_LOAD = "kwin's bridge spoils a large transfer now and then on a loaded machine"
SECOND_TRIES = {f"test_in_10mib_{peer}": _KWIN_BRIDGE_UNDER_LOAD for peer in ("xclip", "xsel", "gtk", "qt", "wlclipboard")}

XwaylandKwinClipboardTest = clipboard_cases(xwayland_on("kwin"), EXPECTED_FAILURES, also=(WlClipboard(),),
                                            second_tries=SECOND_TRIES)



class KwinEmptyClipboardTest(ProgramTestCase):
    """kwin with its Xwayland, before any program has run: nobody owns either clipboard."""

    desktop_kind = xwayland_on("kwin")

    # kwin sends a data-control client no selection event at all while
    # nobody owns the clipboard (with or without Xwayland), and wl-paste
    # waits for one for ever; nothing of the program's is running yet. The start-up emptying tests count a read that gets no answer as
    # one that read nothing.
    @unittest.expectedFailure
    def test_wayland_programs_are_told_the_clipboard_is_empty(self):
        if shutil.which("wl-paste") is None:
            self.skipTest("wl-paste is not installed")
        try:
            result = self.desktop.run(["wl-paste", "--list-types"], timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("wl-paste got no selection from kwin within 5 s")
        self.assertNotEqual(result.returncode, 0, "wl-paste listed types of an empty clipboard")


if __name__ == "__main__":
    unittest.main()
