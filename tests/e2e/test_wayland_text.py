"""Large text copied on native Wayland (weston): a reader that holds the
transfer without reading leaves the window answering, and the text that a
reader who does read gets is exact."""

import re
import shutil
import subprocess

from harness import WAYLAND, ProgramTestCase, poll
from peers import WlClipboard

_POPUP = re.compile(r"-> xdg_surface@\d+\.get_popup\(")
_TEXT_REQUESTED = re.compile(r"wl_data_source@\d+\.send\(\"text/plain;charset=utf-8\"")


def _large_text():
    """About 3 MB: far more than a pipe holds, so that a reader that stops
    reading stops the writer within the first pieces."""
    return "".join("大段文字，第%d行。\r\n" % i for i in range(120_000)).encode()


class LargeTextOnWaylandTest(ProgramTestCase):

    desktop_kind = WAYLAND

    def setUp(self):
        super().setUp()
        for tool in ("wl-paste", "wl-copy"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        self.start()
        self.text = _large_text()
        # The first Copy makes Paste available; then the text comes in from wl-copy.
        self.copy_focused_text()
        entered = self.program.keyboard_enters()
        WlClipboard().own(self.desktop, "text", self.text)
        self.program.wait_for_keyboard_back(entered)
        self.key("ctrl+v")
        self.copy_focused_text()

    def copy_focused_text(self):
        mark = self.desktop.clipboard_mark()
        self.key("ctrl+a", "ctrl+c")
        self.desktop.wait_for_program_clipboard(mark)

    def paste(self):
        entered = self.program.keyboard_enters()
        result = self.desktop.run(["wl-paste", "--no-newline"], timeout=60)
        self.program.wait_for_keyboard_back(entered)
        return result.returncode, result.stdout

    def test_large_text_goes_out_exactly(self):
        self.assertEqual(self.paste(), (0, self.text))

    def test_window_answers_and_exits_while_a_reader_holds_the_text_unread(self):
        entered = self.program.keyboard_enters()
        requests = len(_TEXT_REQUESTED.findall(self.program.log()))
        # Its output is a pipe nobody reads: wl-paste stops reading once that
        # is full, and the program's writes to it cannot go on.
        reader = self.desktop.spawn(["wl-paste"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(reader.stdout.close)
        poll(lambda: len(_TEXT_REQUESTED.findall(self.program.log())) > requests,
             what="wl-paste to ask for the text", describe=self.desktop.describe)
        self.program.wait_for_keyboard_back(entered)

        # Text2, a key typed there and copied: the window has handled them.
        self.key("Tab", "q")
        self.copy_focused_text()
        self.assertEqual(self.paste(), (0, b"q"))
        popups = len(_POPUP.findall(self.program.log()))
        self.key("alt+f")
        poll(lambda: len(_POPUP.findall(self.program.log())) > popups, what="the File menu to open",
             describe=self.desktop.describe)
        self.key("x")  # Exit
        self.assertEqual(self.program.wait_for_exit(), 0)
        self.assertIsNone(reader.poll(), "the reader was let go before the program ended")


if __name__ == "__main__":
    import unittest
    unittest.main()
