"""Faults from outside: no display, signals, the X server going away, and a
close request while a message box is open."""

import os
import signal
import subprocess
import unittest

from harness import ProgramTestCase, TIMEOUT


class NoDisplayTest(unittest.TestCase):

    def test_without_a_display_it_says_so_and_exits(self):
        binary = os.environ["MENUDESIGN_BINARY"]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["QT_QPA_PLATFORM"] = "xcb"
        result = subprocess.run([binary], env=env, capture_output=True, timeout=TIMEOUT,
                                stdin=subprocess.DEVNULL)
        # A status of its own, not a signal such as SIGABRT with a core dump.
        self.assertEqual(result.returncode, 2, result.stderr.decode(errors="replace"))
        self.assertIn("无法继续运行", result.stderr.decode(errors="replace"))


class RunningFaultsTest(ProgramTestCase):

    def test_termination_signals_end_it_promptly(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                self.start()
                os.kill(self.program.process.pid, signum)
                self.assertEqual(self.program.wait_for_exit(), -signum)

    def test_losing_the_x_server_ends_it(self):
        self.start()
        self.desktop.xvfb.kill()
        status = self.program.wait_for_exit()
        self.assertNotEqual(status, 0)
        self.assertGreater(status, 0, "it should exit, not die of a signal")

    def test_close_request_while_an_error_is_shown(self):
        # Insert 1 with the picture missing puts up an error message box.
        drive = os.path.join(self.desktop.tmp, "empty-drive")
        os.makedirs(drive)
        self.start(drive_e=drive)
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        self.key("Return")
        dialog = self.program.wait_for_dialog()
        # The window is blocked by the message box: the request is refused
        # and nothing hangs.
        self.desktop.send_delete_window(self.program.window)
        self.program.assert_running()
        self.desktop.focus(dialog)
        self.key("Return")
        self.program.wait_for_no_dialog()
        # X delivers in order: the refused request was handled before Return.
        self.program.assert_running()
        self.desktop.send_delete_window(self.program.window)
        self.assertEqual(self.program.wait_for_exit(), 0)


if __name__ == "__main__":
    unittest.main()
