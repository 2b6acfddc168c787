"""Every clipboard case against every peer on X11 without a window manager."""

import unittest

from desktops import clipboard_cases
from harness import X11

# Qt asks a GTK owner for text/plain;charset=utf-8, which GTK converts: a
# lone LF or CR arrives as CR LF. Asking for UTF8_STRING keeps the bytes.
_GTK_OWNER_CONVERTS = "Qt asks GTK for text/plain;charset=utf-8, which GTK turns into CR LF"

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {
    "test_in_lf_gtk": _GTK_OWNER_CONVERTS,
    "test_in_cr_gtk": _GTK_OWNER_CONVERTS,
    "test_in_10mib_gtk": _GTK_OWNER_CONVERTS,
    # Over 1 MiB the chunk server answers text/plain;charset=utf-8, which
    # TARGETS does not list, and GTK strips the CRs of CR LF from it.
    "test_out_10mib_gtk": "the chunk server's type for large text makes GTK strip CRs",
}

X11ClipboardTest = clipboard_cases(X11, EXPECTED_FAILURES)

if __name__ == "__main__":
    unittest.main()
