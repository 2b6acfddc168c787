"""Text between the program's text boxes and xclip, through the real clipboard."""

import os
import signal
import unittest

from harness import INSTRUCTION_TEXT, ProgramTestCase

FOREIGN_TEXT = "外来文本：甲乙丙\r\n第二行\n第三行 ABC"


class TextClipboardTest(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.start()

    def enable_paste(self):
        """Copies Text1's empty selection, the first Copy that makes Paste available."""
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")

    def test_copy_from_text1_gives_xclip_the_instruction_text(self):
        self.assertClipboardBytes(self.copy_text_of_focused_box(), INSTRUCTION_TEXT)

    def test_text_owned_by_xclip_pastes_into_text2_unchanged(self):
        self.enable_paste()
        self.desktop.xclip_own(FOREIGN_TEXT.encode())
        self.paste_from_another_program("Tab")
        self.assertClipboardBytes(self.copy_text_of_focused_box(), FOREIGN_TEXT)

    def test_megabytes_of_text_go_through_the_box_unchanged(self):
        # Large enough to travel in chunks both ways.
        text = "".join(("长文本，第%d行：甲乙丙丁戊己庚辛\r\n" % i) if i % 3 else ("plain %d\n" % i)
                       for i in range(60000))
        self.assertGreater(len(text.encode()), 2 * 1024 * 1024)
        self.enable_paste()
        self.desktop.xclip_own(text.encode())
        self.paste_from_another_program("Tab")
        self.assertClipboardBytes(self.copy_text_of_focused_box(), text)

    def test_paste_before_the_first_copy_does_nothing(self):
        self.desktop.xclip_own(FOREIGN_TEXT.encode())
        self.key("ctrl+v")
        self.assertClipboardBytes(self.copy_text_of_focused_box(), INSTRUCTION_TEXT)

    def test_paste_from_an_owner_that_never_answers_reports_an_error(self):
        self.enable_paste()
        owner = self.desktop.xclip_own(FOREIGN_TEXT.encode())
        os.kill(owner.pid, signal.SIGSTOP)
        self.key("Tab", "ctrl+v")
        dialog = self.program.wait_for_dialog(timeout=10)
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.desktop.window_types(dialog))
        self.desktop.focus(dialog)
        self.key("Return")
        self.program.wait_for_no_dialog()
        self.program.assert_running()
        # The failed Paste left Text2 as it was.
        self.desktop.focus(self.program.window)
        self.assertClipboardBytes(self.copy_text_of_focused_box(), "")


if __name__ == "__main__":
    unittest.main()
