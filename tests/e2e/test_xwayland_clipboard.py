"""Every clipboard case on Xwayland: the program as an X11 client of weston's Xwayland.

The X11 peers (xclip, xsel, GTK and Qt on X11) share Xwayland's clipboard
with the program; wl-clipboard, a native Wayland client, reaches it through
weston's X window manager, which carries the clipboard between the two.
"""

import unittest

from desktop import XWAYLAND
from desktops import clipboard_cases
from peers import WlClipboard

# weston's X window manager reads every new X11 clipboard at once, for
# weston's own copy, and xclip serves one chunked transfer at a time: with
# xclip owning 10 MiB, even `xclip -o` alone gets nothing within 20 s on
# Xwayland (0.06 s on Xvfb), and the program's paste, which waits 5 s for an
# answer as on X11, reports an owner that does not answer.
_XCLIP_BUSY_WITH_WESTON = "weston's copy of 10 MiB keeps xclip from answering for over 20 s"
# 10 MiB from wl-copy through weston's X window manager does not reach an X11
# reader at all: `xclip -o` alone has nothing after 100 s.
_WESTON_XWM_STALLS_LARGE_TEXT = "weston's X window manager does not carry 10 MiB to X11 programs"
# weston's X window manager carries only text between X11 and Wayland: an
# X11 clipboard is offered to Wayland programs as text/plain;charset=utf-8
# alone, and a Wayland one to X11 programs as UTF8_STRING and TEXT alone.
_WESTON_XWM_CARRIES_TEXT_ONLY = "weston's X window manager carries only text between X11 and Wayland"

# Rows that fail today, each with the reason. A case going out starts with
# xclip owning the data, which the program pastes.
EXPECTED_FAILURES = {
    "test_out_10mib_xclip": _XCLIP_BUSY_WITH_WESTON,
    "test_out_10mib_xsel": _XCLIP_BUSY_WITH_WESTON,
    "test_out_10mib_gtk": _XCLIP_BUSY_WITH_WESTON,
    "test_out_10mib_qt": _XCLIP_BUSY_WITH_WESTON,
    "test_out_10mib_wlclipboard": _XCLIP_BUSY_WITH_WESTON,
    "test_in_10mib_xclip": _XCLIP_BUSY_WITH_WESTON,
    "test_in_10mib_wlclipboard": _WESTON_XWM_STALLS_LARGE_TEXT,
    "test_out_picture_wlclipboard": _WESTON_XWM_CARRIES_TEXT_ONLY,
    "test_in_picture_wlclipboard": _WESTON_XWM_CARRIES_TEXT_ONLY,
}

XwaylandClipboardTest = clipboard_cases(XWAYLAND, EXPECTED_FAILURES, also=(WlClipboard(),))

if __name__ == "__main__":
    unittest.main()
