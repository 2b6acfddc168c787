"""Every clipboard case against every peer on X11 with openbox."""

import unittest

from desktops import clipboard_cases
from harness import OPENBOX

# Every row passes: text goes out as UTF8_STRING, small or chunked, and is
# asked of GTK owners as UTF8_STRING, both of which keep every line break.
EXPECTED_FAILURES = {}

OpenboxClipboardTest = clipboard_cases(OPENBOX, EXPECTED_FAILURES)

if __name__ == "__main__":
    unittest.main()
