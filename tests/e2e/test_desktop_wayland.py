"""Every clipboard case against every peer on native Wayland (weston), and start-up there."""

import unittest

from desktops import clipboard_cases
from harness import WAYLAND, ProgramTestCase
from peers import TEXT, WlClipboard

# GTK 3 on Wayland reads text/plain;charset=utf-8 and turns CR LF and a lone
# CR into LF; it does so with wl-copy as the owner too, which also offers
# UTF8_STRING, so no choice of types on the program's side keeps the bytes.
_GTK_TURNS_BREAKS_INTO_LF = "GTK 3 on Wayland turns CR LF and lone CR into LF when it reads text"

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {
    "test_out_crlf_gtk": _GTK_TURNS_BREAKS_INTO_LF,
    "test_out_cr_gtk": _GTK_TURNS_BREAKS_INTO_LF,
    "test_out_10mib_gtk": _GTK_TURNS_BREAKS_INTO_LF,
}

WaylandClipboardTest = clipboard_cases(WAYLAND, EXPECTED_FAILURES)


class StartUpOnWaylandTest(ProgramTestCase):

    desktop_kind = WAYLAND

    # The clear in Load goes out with no input serial, and weston ignores a
    # selection of nothing in any case: the program empties it again at the
    # first keyboard focus.
    def test_start_up_empties_text_that_another_program_put_on_the_clipboard(self):
        clipboard = WlClipboard()
        clipboard.own(self.desktop, TEXT, "别的程序的文本\r\n".encode())
        self.assertEqual(clipboard.read(self.desktop, TEXT), (0, "别的程序的文本\r\n".encode()))
        self.start()
        status, data = clipboard.read(self.desktop, TEXT)
        self.assertNotEqual(status, 0, f"wl-paste still read {data!r}")
        self.assertEqual(data, b"")


if __name__ == "__main__":
    unittest.main()
