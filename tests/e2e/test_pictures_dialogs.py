"""Pictures between the picture boxes and xclip, and the Open dialog."""

import os
import unittest

from harness import (CAPTION, INSTRUCTION_TEXT, ProgramTestCase, jpeg_size, make_png,
                     png_pixels, png_size)


def quadrants(width, height):
    """A picture whose four quarters have four different colours."""
    colours = ((200, 30, 30), (30, 160, 40), (20, 40, 210), (240, 220, 10))
    return lambda x, y: colours[(2 * y // height) * 2 + 2 * x // width]


class PictureClipboardTest(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.start()

    def copy_picture_of_focused_box(self, previous_owner):
        """Copies the focused picture box with Ctrl+C and reads the PNG with xclip."""
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(previous_owner, what="the program to take the clipboard")
        self.assertIn("image/png", self.desktop.targets() or [])
        status, data = self.desktop.xclip_read("image/png")
        self.assertEqual(status, 0, "xclip could not read a PNG")
        return data

    def check_inserted_picture_is_copied(self, item_keys, sample):
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        self.key(*item_keys)
        png = self.copy_picture_of_focused_box(None)
        self.desktop.screenshot("inserted-" + os.path.splitext(sample)[0])
        drive_e = self.program.drive_e
        self.assertEqual(png_size(png), jpeg_size(os.path.join(drive_e, "VB", sample)))
        self.assertEqual(self.program.dialogs(), [])

    def test_insert_1_in_picture1_then_copy_gives_xclip_the_first_sample(self):
        self.check_inserted_picture_is_copied(["Return"], "qdh_nr_x.jpg")

    def test_insert_2_in_picture1_then_copy_gives_xclip_the_second_sample(self):
        self.check_inserted_picture_is_copied(["Down", "Return"], "sstg_x.jpg")

    def test_png_owned_by_xclip_pastes_into_picture1_unchanged(self):
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.key("Tab", "Tab")
        # The large one goes back out in chunks, past the size Qt sends whole.
        for width, height in ((97, 61), (900, 700)):
            with self.subTest(size=(width, height)):
                pixel = quadrants(width, height)
                self.desktop.xclip_own(make_png(width, height, pixel), "image/png")
                self.paste_from_another_program()
                png = self.copy_picture_of_focused_box(self.desktop.clipboard_owner())
                self.assertEqual(png_size(png), (width, height))
                rows = png_pixels(png)
                wrong = [(x, y) for y in range(height) for x in range(width)
                         if rows[y][x] != pixel(x, y) + (255,)]
                self.assertEqual(wrong[:5], [], f"{len(wrong)} pixels differ")


class OpenDialogTest(ProgramTestCase):

    def test_ctrl_o_opens_the_open_dialog_and_escape_leaves_the_window_as_it_was(self):
        program = self.start()
        size = self.desktop.geometry(program.window)
        self.key("ctrl+o")
        dialog = program.wait_for_dialog()
        self.assertEqual(self.desktop.title(dialog), "打开文件")
        self.desktop.screenshot("open-dialog")
        self.desktop.focus(dialog)
        self.key("Escape")
        program.wait_for_no_dialog()
        program.assert_running()
        self.assertEqual(self.desktop.title(program.window), CAPTION)
        self.assertEqual(self.desktop.geometry(program.window), size)
        self.desktop.focus(program.window)
        self.assertClipboardBytes(self.copy_text_of_focused_box(), INSTRUCTION_TEXT)
        # The program writes no files, not even the dialog's remembered state.
        self.desktop.send_delete_window(program.window)
        self.assertEqual(program.wait_for_exit(), 0)
        config = os.path.join(self.desktop.tmp, "xdg_config_home")
        written = [os.path.join(d, f) for d, _, files in os.walk(config) for f in files]
        self.assertEqual(written, [])


if __name__ == "__main__":
    unittest.main()
