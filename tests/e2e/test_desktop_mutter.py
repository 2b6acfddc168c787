"""Every clipboard case against every peer on native Wayland, on mutter (GNOME)."""

import unittest

from desktop import wayland_on
from desktops import clipboard_cases

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {}

MutterClipboardTest = clipboard_cases(wayland_on("mutter"), EXPECTED_FAILURES)

if __name__ == "__main__":
    unittest.main()
