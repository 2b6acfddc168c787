"""Every clipboard case against every peer on native Wayland, on mutter (GNOME)."""

import unittest

from desktop import wayland_on
from desktops import clipboard_cases

# GTK 3 on Wayland reads text/plain;charset=utf-8 and turns CR LF and a lone
# CR into LF, from any owner (as on weston); no choice of types on the
# program's side keeps the bytes.
_GTK_TURNS_BREAKS_INTO_LF = "GTK 3 on Wayland turns CR LF and lone CR into LF when it reads text"

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {
    "test_out_crlf_gtk": _GTK_TURNS_BREAKS_INTO_LF,
    "test_out_cr_gtk": _GTK_TURNS_BREAKS_INTO_LF,
    "test_out_10mib_gtk": _GTK_TURNS_BREAKS_INTO_LF,
}

MutterClipboardTest = clipboard_cases(wayland_on("mutter"), EXPECTED_FAILURES)

if __name__ == "__main__":
    unittest.main()
