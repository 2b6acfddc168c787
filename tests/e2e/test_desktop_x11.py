"""Every clipboard case against every peer on X11 without a window manager."""

import unittest

from desktops import clipboard_cases
from harness import X11

# Every row passes: text goes out as UTF8_STRING, small or chunked, and is
# asked of GTK owners as UTF8_STRING, both of which keep every line break.
EXPECTED_FAILURES = {}

X11ClipboardTest = clipboard_cases(X11, EXPECTED_FAILURES)

if __name__ == "__main__":
    unittest.main()
