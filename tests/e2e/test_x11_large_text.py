"""Text that used to end the program, through the real clipboard on X11: 150
MB on one line (a minified file, say) from xclip pasted into Text2 and copied
back out byte for byte, with Text1 unchanged and the program still running."""

import hashlib
import unittest

from harness import INSTRUCTION_TEXT, ProgramTestCase, poll

# Copying, pasting and reading back 150 MB takes seconds, more under the
# sanitizers on a loaded machine.
LARGE_TIMEOUT = 300.0


def one_line(size):
    """`size` bytes of UTF-8 with no line break: JSON-like records with a
    character of two, three and four bytes in each. Some 146 million UTF-16
    units, where Qt 6.4's layout of one paragraph overran its buffer."""
    record = ('{"name":"值é😀","count":12345,"items":[%s]},' % ",".join(str(i) for i in range(40))).encode()
    data = record * (size // len(record))
    return data + b"x" * (size - len(data))


class LargeTextTest(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.start()

    def copy_back(self):
        """Ctrl+A and Ctrl+C in the focused box, once it takes keys again; what xclip reads.

        Another program must own the clipboard beforehand.
        """
        previous = self.desktop.clipboard_owner()
        self.key("ctrl+a", "ctrl+c")

        def copied():
            self.program.assert_running()
            return self.desktop.clipboard_owner() != previous

        poll(copied, timeout=LARGE_TIMEOUT, what="the program to copy the text")
        status, data = self.desktop.xclip_read(timeout=LARGE_TIMEOUT)
        self.assertEqual(status, 0, "xclip could not read the copied text")
        return data

    def test_150_mb_on_one_line_pastes_and_copies_back_exactly(self):
        # The first Copy makes Paste available; Text1's text is on the clipboard.
        self.assertClipboardBytes(self.copy_text_of_focused_box(), INSTRUCTION_TEXT)
        text = one_line(150 * 1000 * 1000)
        expected = hashlib.sha256(text).hexdigest()
        self.desktop.xclip_own(text)
        del text
        self.paste_from_another_program("Tab")
        data = self.copy_back()
        self.program.assert_running()
        self.assertEqual(len(data), 150 * 1000 * 1000)
        self.assertEqual(hashlib.sha256(data).hexdigest(), expected, "Text2 gave back other bytes")
        del data
        # Text1 keeps its own text.
        self.desktop.xclip_own(b"-")
        self.key("shift+Tab")
        self.assertClipboardBytes(self.copy_back(), INSTRUCTION_TEXT)
        self.program.assert_running()


if __name__ == "__main__":
    unittest.main()
