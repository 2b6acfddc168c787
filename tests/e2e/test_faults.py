"""Faults from outside: no display, signals, the X server going away, a close
request while a message box is open, and bad pictures from another program."""

import os
import signal
import struct
import subprocess
import sys
import unittest
import zlib

from harness import ProgramTestCase, TIMEOUT, make_png, png_size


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


def bomb_png(width, height):
    """A PNG of a few dozen bytes whose header claims width x height pixels."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""))


class ForeignPictureFaultsTest(ProgramTestCase):
    """Pictures from another program that must not cost the picture box its own."""

    def setUp(self):
        super().setUp()
        self.start()
        # Picture1 shows a picture of its own, and Paste is on offer.
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.key("Tab", "Tab")
        self.desktop.xclip_own(make_png(31, 17, lambda x, y: (x * 8, y * 15, 90)), "image/png")
        self.key("ctrl+v")

    def picture_size(self):
        previous = self.desktop.clipboard_owner()
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(previous, what="the program to take the clipboard")
        status, data = self.desktop.xclip_read("image/png")
        self.assertEqual(status, 0)
        return png_size(data)

    def dismiss_report(self):
        dialog = self.program.wait_for_dialog()
        self.desktop.focus(dialog)
        self.key("Return")
        self.program.wait_for_no_dialog()
        self.desktop.focus(self.program.window)

    def test_a_decompression_bomb_is_reported_and_the_box_keeps_its_picture(self):
        self.assertEqual(self.picture_size(), (31, 17))
        self.desktop.xclip_own(bomb_png(65535, 65535), "image/png")
        self.key("ctrl+v")
        self.dismiss_report()
        self.program.assert_running()
        self.assertEqual(self.picture_size(), (31, 17))

    def test_an_owner_that_dies_during_a_transfer(self):
        self.assertEqual(self.picture_size(), (31, 17))
        noise = os.urandom(400 * 300 * 3)  # incompressible, so it takes many chunks
        big = make_png(400, 300, lambda x, y: tuple(noise[(y * 400 + x) * 3:(y * 400 + x) * 3 + 3]))
        previous = self.desktop.clipboard_owner()
        owner = self.desktop.spawn(
            [sys.executable, os.path.join(os.path.dirname(__file__), "dying_owner.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        owner.stdin.write(big)
        owner.stdin.close()
        ready = owner.stdout.readline().strip()
        owner.stdout.close()
        self.assertEqual(ready, b"ready")
        self.desktop.wait_for_new_owner(previous, what="the dying owner to take the clipboard")
        self.key("ctrl+v")
        self.dismiss_report()
        self.program.assert_running()
        self.assertEqual(self.picture_size(), (31, 17))


if __name__ == "__main__":
    unittest.main()
