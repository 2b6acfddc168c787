"""Every clipboard case against every peer on native Wayland, on sway."""

import unittest

from desktop import wayland_on
from desktops import clipboard_cases

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {}

SwayClipboardTest = clipboard_cases(wayland_on("sway"), EXPECTED_FAILURES)

if __name__ == "__main__":
    unittest.main()
