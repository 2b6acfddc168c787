"""Runs the real menudesign in a private desktop and drives it as a user would.

Every test gets its own Xvfb on a free display and, on it, one of three
desktops: plain X11 without a window manager, X11 with openbox, or native
Wayland (weston with its X11 backend, so that the keys xdotool sends through
XTEST reach the program through weston's seat). The program is started on it,
real key presses go through xdotool, and other programs (xclip, by default)
stand on the other side of the clipboard. Everything a test starts runs in a
process group of its own and is killed when the test ends, whatever its
outcome.
"""

import unittest

from desktop import OPENBOX, WAYLAND, X11, Desktop, missing_for  # noqa: F401
from pictures import SAMPLE_NAMES, jpeg_size, make_png, png_pixels, png_size, prepare_drive_e  # noqa: F401
from processes import TIMEOUT, poll  # noqa: F401
from program import CAPTION, INSTRUCTION_TEXT, Program  # noqa: F401
from windows import X, Xatom, protocol, xdisplay, xerror  # noqa: F401



class ProgramTestCase(unittest.TestCase):
    """Each test runs against a fresh program on a fresh desktop of kind `desktop_kind`."""

    desktop_kind = X11

    def setUp(self):
        missing = missing_for(self.desktop_kind)
        if missing:
            self.skipTest(missing)
        self.desktop = Desktop(self.desktop_kind)
        self.addCleanup(self.desktop.close)

    def start(self, drive_e=None):
        self.program = self.desktop.start_program(drive_e)
        return self.program

    def key(self, *keys):
        self.desktop.key(*keys)

    def paste_from_another_program(self, *keys):
        """Presses `keys` and Ctrl+V, and waits until the Paste has read
        what another program has on the clipboard: any command chosen while
        it reads would end it. Returns how the read ended."""
        reads = self.program.clipboard_reads()
        self.key(*keys, "ctrl+v")
        return self.program.wait_for_clipboard_read(reads)

    def copy_text_of_focused_box(self):
        """Selects all of the focused text box, copies it with Ctrl+C and reads it with xclip.

        The clipboard must be empty or owned by another program beforehand,
        so that the program's taking it over marks the end of the copy.
        """
        previous = self.desktop.clipboard_owner()
        self.key("ctrl+a", "ctrl+c")
        self.desktop.wait_for_new_owner(previous, what="the program to take the clipboard")
        status, data = self.desktop.xclip_read()
        self.assertEqual(status, 0, "xclip could not read the copied text")
        return data

    def assertClipboardBytes(self, data, expected):
        """Compares what xclip read with the UTF-8 of `expected`, byte for byte."""
        self.assertEqual(data, expected.encode(),
                         f"xclip read {data.decode('utf-8', 'replace')!r}, expected {expected!r}")
