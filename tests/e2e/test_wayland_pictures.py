"""A large picture copied on native Wayland (weston): what wl-paste gets, a
window that keeps answering and ends while a reader holds a transfer without
reading, and a clipboard that a Copy of nothing leaves empty."""

import os
import re
import shutil
import subprocess
import unittest

from harness import WAYLAND, ProgramTestCase, jpeg_size, png_size, poll

PICTURE_SIZE = (3000, 2000)

# Tests that fail today, each with the reason; none does.
EXPECTED_FAILURES = {}

_POPUP = re.compile(r"-> xdg_surface@\d+\.get_popup\(")
_PNG_REQUESTED = re.compile(r"wl_data_source@\d+\.send\(\"image/png\"")
_OWN_SOURCE = re.compile(r"-> wl_data_device@\d+\.set_selection\(wl_data_source@(\d+)")


def make_jpeg(path, width, height):
    """A JPEG whose red and blue change from top to bottom and green from left to
    right, so that a picture turned, mirrored or cut shows in its pixels."""
    subprocess.run(
        ["convert", "-size", f"{width}x{height}", "gradient:red-blue",
         "(", "-size", f"{height}x{width}", "gradient:black-lime", "-rotate", "90", ")",
         "-compose", "plus", "-composite", "-quality", "92", path],
        check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class LargePictureOnWaylandTest(ProgramTestCase):

    desktop_kind = WAYLAND

    def setUp(self):
        super().setUp()
        for tool in ("wl-paste", "compare"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        drive_e = os.path.join(self.desktop.tmp, "E")
        os.makedirs(os.path.join(drive_e, "VB"))
        self.picture = os.path.join(drive_e, "VB", "qdh_nr_x.jpg")
        make_jpeg(self.picture, *PICTURE_SIZE)
        shutil.copyfile(self.picture, os.path.join(drive_e, "VB", "sstg_x.jpg"))
        self.start(drive_e)

    def count(self, pattern):
        return len(pattern.findall(self.program.log()))

    def keyboard_back(self, entered):
        self.program.wait_for_keyboard_back(entered)

    def paste(self, *argv):
        """What wl-paste gives: (exit status, bytes); waits for the keyboard's return."""
        entered = self.program.keyboard_enters()
        result = self.desktop.run(["wl-paste", "--no-newline", *argv], timeout=60)
        self.keyboard_back(entered)
        return result.returncode, result.stdout

    def choose_from_menu(self, *keys):
        """Opens a menu with its access key, waits for it and chooses with `keys`."""
        popups = self.count(_POPUP)
        self.key(keys[0])
        poll(lambda: self.count(_POPUP) > popups, what="the menu to open",
             describe=self.desktop.describe)
        self.key(*keys[1:])

    def copy_inserted_picture(self):
        """Inserts the file's picture into Picture1 and copies it; returns the
        position in the program's log after the copy and the data source's id."""
        self.key("Tab", "Tab")
        mark = self.desktop.clipboard_mark()
        self.choose_from_menu("alt+p", "Return", "ctrl+c")
        self.desktop.wait_for_program_clipboard(mark)
        log = self.program.log()
        source = list(_OWN_SOURCE.finditer(log))[-1]
        return source.end(), source.group(1)

    def test_picture_goes_out_as_png_and_as_the_files_own_jpeg(self):
        self.copy_inserted_picture()
        status, types = self.paste("--list-types")
        self.assertEqual(status, 0)
        self.assertEqual(types.decode().split(), ["image/jpeg", "image/png"])

        status, jpeg = self.paste("--type", "image/jpeg")
        self.assertEqual(status, 0)
        with open(self.picture, "rb") as f:
            self.assertTrue(jpeg == f.read(), f"image/jpeg is {len(jpeg)} bytes, not the file's")

        status, png = self.paste("--type", "image/png")
        self.assertEqual(status, 0)
        self.assertEqual(png_size(png), jpeg_size(self.picture))
        got = os.path.join(self.desktop.tmp, "pasted.png")
        with open(got, "wb") as f:
            f.write(png)
        # Both decoders are libjpeg's; a pixel may differ by a rounding step.
        result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", got, self.picture,
                                 "null:"], capture_output=True, timeout=120)
        self.assertEqual(result.stderr.strip(), b"0", "pixels differ from the file's")

    def test_window_answers_and_exits_while_a_reader_holds_the_picture_unread(self):
        self.copy_inserted_picture()
        entered = self.program.keyboard_enters()
        requests = self.count(_PNG_REQUESTED)
        # Its output is a pipe nobody reads: wl-paste stops reading once that
        # is full, and the program's writes to it cannot go on.
        reader = self.desktop.spawn(["wl-paste", "--type", "image/png"], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        self.addCleanup(reader.stdout.close)
        poll(lambda: self.count(_PNG_REQUESTED) > requests, what="wl-paste to ask for the PNG",
             describe=self.desktop.describe)
        self.keyboard_back(entered)

        # Text2, a key typed there and copied: the window has handled them.
        mark = self.desktop.clipboard_mark()
        self.key("shift+Tab", "q", "ctrl+a", "ctrl+c")
        self.desktop.wait_for_program_clipboard(mark, what="the text's Copy")
        self.assertEqual(self.paste(), (0, b"q"))
        self.choose_from_menu("alt+f", "x")  # Exit
        self.assertEqual(self.program.wait_for_exit(), 0)
        self.assertIsNone(reader.poll(), "the reader was let go before the program ended")

    def test_copy_of_an_empty_picture_box_takes_the_picture_off(self):
        after, source = self.copy_inserted_picture()
        self.key("Tab", "ctrl+c")  # Picture2, which has no picture
        destroyed = "-> wl_data_source@" + source + ".destroy()"
        poll(lambda: destroyed in self.program.log()[after:], what="the picture's data source to go",
             describe=self.desktop.describe)
        # weston would put back its copy of the picture's first type if the
        # clipboard were left to nobody; it is owned with no type instead.
        status, types = self.paste("--list-types")
        self.assertEqual(types.split(), [], "the clipboard still offers them")


for _name in EXPECTED_FAILURES:
    setattr(LargePictureOnWaylandTest, _name,
            unittest.expectedFailure(getattr(LargePictureOnWaylandTest, _name)))


if __name__ == "__main__":
    unittest.main()
