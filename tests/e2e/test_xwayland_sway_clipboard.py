"""Every clipboard case on Xwayland under sway: the program as an X11 client.

The X11 peers share Xwayland's clipboard with the program; wl-clipboard, a
native Wayland client, reaches it through the compositor's bridge between
the two clipboards.
"""

import unittest

from desktop import xwayland_on
from desktops import clipboard_cases
from peers import WlClipboard

# Every row passes, 10 MiB and pictures through the bridge included.
EXPECTED_FAILURES = {}

XwaylandSwayClipboardTest = clipboard_cases(xwayland_on("sway"), EXPECTED_FAILURES, also=(WlClipboard(),))

if __name__ == "__main__":
    unittest.main()
