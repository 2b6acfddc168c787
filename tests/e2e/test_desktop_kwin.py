"""Every clipboard case against every peer on native Wayland, on kwin_wayland (KDE)."""

import unittest

from desktop import wayland_on
from desktops import clipboard_cases

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {}

KwinClipboardTest = clipboard_cases(wayland_on("kwin"), EXPECTED_FAILURES)

if __name__ == "__main__":
    unittest.main()
