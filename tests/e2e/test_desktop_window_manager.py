"""Ending the program through a window manager (openbox): its close box and Alt+F4."""

import unittest

from harness import INSTRUCTION_TEXT, OPENBOX, ProgramTestCase, poll


class ClosingUnderOpenboxTest(ProgramTestCase):

    desktop_kind = OPENBOX

    def setUp(self):
        super().setUp()
        self.start()

    def frame(self):
        """The window's frame on screen: left, top, right of its title bar and its height."""
        desktop, window = self.desktop, self.program.window
        extents = poll(lambda: desktop._property(window, "_NET_FRAME_EXTENTS"),
                       what="openbox to frame the window", describe=desktop.describe)
        left, right, top, _ = (int(v) for v in extents)
        origin = desktop.window(window).translate_coords(desktop._x.screen().root, 0, 0)
        width, _ = desktop.geometry(window)
        return -origin.x - left, -origin.y - top, -origin.x + width + right, top

    def test_the_close_box_ends_it_with_status_zero(self):
        left, top, right, title_height = self.frame()
        # The close box is the last button of the title bar, at its right end.
        result = self.desktop.run(["xdotool", "mousemove", str(right - 10),
                                   str(top + title_height // 2), "click", "1"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.program.wait_for_exit(), 0)

    def test_alt_f4_ends_it_with_status_zero(self):
        # Alt+F4 is the window manager's key: it closes the window openbox
        # holds active, so the key goes once openbox has taken the window.
        desktop, window = self.desktop, self.program.window
        root = desktop._x.screen().root.id
        poll(lambda: list(desktop._property(root, "_NET_ACTIVE_WINDOW") or []) == [window],
             what="openbox to make the window active", describe=desktop.describe)
        self.key("alt+F4")
        try:
            status = self.program.wait_for_exit(timeout=5)
        except AssertionError:
            # On a machine loaded with many displays at once, openbox now and
            # then misses the first chord sent right after it took the
            # window; a user would press it again.
            self.key("alt+F4")
            status = self.program.wait_for_exit()
        self.assertEqual(status, 0)

    def test_a_click_on_the_title_bar_does_not_end_it(self):
        # The control case of the close box: the click lands where it is aimed.
        left, top, right, title_height = self.frame()
        self.desktop.run(["xdotool", "mousemove", str((left + right) // 2),
                          str(top + title_height // 2), "click", "1"])
        # A copy answered after the click shows the program went on working.
        self.assertClipboardBytes(self.copy_text_of_focused_box(), INSTRUCTION_TEXT)
        self.program.assert_running()


if __name__ == "__main__":
    unittest.main()
