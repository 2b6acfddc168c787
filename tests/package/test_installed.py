"""The installed package as a new user meets it: /usr/bin/menudesign started
with an empty home, no drive variable and the default XDG data folders."""

import os
import time
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import ProgramTestCase, jpeg_size, png_size  # noqa: E402
from Xlib import X  # noqa: E402  (found by the harness's import)

INSTALLED = "/usr/bin/menudesign"
SAMPLES = "/usr/share/menudesign/drives/e/VB"


class InstalledProgramTest(ProgramTestCase):

    def setUp(self):
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        self.home = tempfile.mkdtemp(prefix="menudesign-home-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        os.environ["HOME"] = self.home
        os.environ["MENUDESIGN_BINARY"] = INSTALLED
        for name in ("XDG_DATA_DIRS", "MENUDESIGN_DRIVE_E", "MENUDESIGN_SAMPLES"):
            os.environ.pop(name, None)
        super().setUp()
        # The harness gives the program these as its XDG folders, empty.
        self.xdg = {name: os.path.join(self.desktop.tmp, name) for name in
                    ("xdg_config_home", "xdg_cache_home", "xdg_data_home")}

    def start_installed(self):
        # An empty drive variable counts as unset: drive E is then looked for
        # in the XDG data folders.
        return self.start(drive_e="")

    def insert_1_and_copy(self):
        """Insert 1 in Picture1, then Copy; returns the PNG that xclip reads."""
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        self.key("Return")
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program to take the clipboard")
        self.assertEqual(self.program.dialogs(), [], "Insert 1 or Copy reported an error")
        self.assertIn("image/png", self.desktop.targets() or [])
        status, data = self.desktop.xclip_read("image/png")
        self.assertEqual(status, 0, "xclip could not read a PNG")
        return data

    def exit_from_file_menu(self):
        self.key("alt+f")
        self.program.wait_for_popup()
        self.key("x")
        self.assertEqual(self.program.wait_for_exit(), 0)

    def assert_no_files_written(self):
        written = [os.path.join(root, name)
                   for folder in [self.home] + list(self.xdg.values())
                   for root, dirs, files in os.walk(folder) for name in dirs + files]
        self.assertEqual(written, [])

    def test_insert_1_shows_the_installed_sample_and_copy_hands_it_to_xclip(self):
        self.start_installed()
        # The icon comes right after the first frame.
        deadline = time.monotonic() + 10
        icon = None
        while icon is None and time.monotonic() < deadline:
            icon = self.desktop.window(self.program.window).get_full_property(
                self.desktop.atom("_NET_WM_ICON"), X.AnyPropertyType)
            if icon is None:
                time.sleep(0.05)
        self.assertIsNotNone(icon, "the window has no icon")
        self.assertGreaterEqual(max(icon.value[0], icon.value[1]), 16)

        png = self.insert_1_and_copy()
        self.desktop.screenshot("installed-insert-1")
        self.assertEqual(png_size(png), jpeg_size(os.path.join(SAMPLES, "qdh_nr_x.jpg")))
        self.exit_from_file_menu()

    # With no session bus, none is started either (it would write under
    # ~/.dbus).
    def test_a_session_of_insert_copy_and_exit_writes_no_files(self):
        self.start_installed()
        self.insert_1_and_copy()
        self.exit_from_file_menu()
        self.assert_no_files_written()

    def test_a_users_own_drive_folder_overrides_the_installed_one(self):
        folder = os.path.join(self.xdg["xdg_data_home"], "menudesign", "drives", "e", "vb")
        os.makedirs(folder)
        subprocess.run(["convert", "-size", "37x23", "xc:#3060c0",
                        os.path.join(folder, "QDH_NR_X.JPG")], check=True, timeout=30)
        self.start_installed()
        self.assertEqual(png_size(self.insert_1_and_copy()), (37, 23))
        self.exit_from_file_menu()


if __name__ == "__main__":
    unittest.main()
