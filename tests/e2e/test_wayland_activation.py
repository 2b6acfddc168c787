"""On native Wayland the window that has the keyboard is the active one.

Qt 6.4's Wayland plugin can lose a window's activation when the keyboard
leaves and comes back quickly on a loaded machine: the window keeps the
keyboard, but no shortcut reaches it. The program makes such a window
active again. Its QtTest (tests/wayland/tst_wayland_activation.cpp) puts
Qt in that state and checks the window's return; it runs here, on weston,
which gives the keyboard to the window it shows.
"""

import os
import unittest

from harness import WAYLAND, ProgramTestCase

_TEST = "tst_WaylandActivation::windowWithTheKeyboardIsMadeActiveAgain"


class ActivationOnWaylandTest(ProgramTestCase):
    desktop_kind = WAYLAND

    def test_window_with_the_keyboard_is_made_active_again(self):
        binary = os.environ.get("MENUDESIGN_ACTIVATION_TEST")
        self.assertTrue(binary and os.access(binary, os.X_OK),
                        f"MENUDESIGN_ACTIVATION_TEST={binary!r} does not name the built test")
        result = self.desktop.run([binary], timeout=60)
        output = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("PASS   : " + _TEST, output)


if __name__ == "__main__":
    unittest.main()
