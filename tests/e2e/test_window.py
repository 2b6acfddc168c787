"""The window as it comes up, and the two ways of ending the program."""

import unittest

from harness import CAPTION, ProgramTestCase


class StartUpTest(ProgramTestCase):

    def test_window_shows_caption_and_menus(self):
        self.start()
        self.assertEqual(self.desktop.title(self.program.window), CAPTION)
        self.assertEqual(len(self.program.top_levels()), 1)
        # The screenshot is for a person to look at: menus, controls and
        # the instruction text as the user sees them.
        self.desktop.screenshot("start-up")

    def test_start_up_empties_text_that_another_program_put_on_the_clipboard(self):
        self.desktop.xclip_own("别的程序的文本\r\n".encode())
        self.assertIsNotNone(self.desktop.targets())
        self.start()
        self.assertIsNone(self.desktop.targets(), "the clipboard still has an owner")
        status, data = self.desktop.xclip_read()
        self.assertNotEqual(status, 0, f"xclip still read {data!r}")


class EndingTest(ProgramTestCase):

    def test_exit_from_file_menu_ends_with_status_zero(self):
        self.start()
        self.key("alt+f")
        self.program.wait_for_popup()
        self.key("x")
        self.assertEqual(self.program.wait_for_exit(), 0)

    def test_closing_the_window_ends_with_status_zero(self):
        self.start()
        self.desktop.send_delete_window(self.program.window)
        self.assertEqual(self.program.wait_for_exit(), 0)


if __name__ == "__main__":
    unittest.main()
