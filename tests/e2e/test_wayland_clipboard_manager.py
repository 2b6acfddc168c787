"""What the user copied on native Wayland (weston) after the program has ended.

A Wayland compositor drops the clipboard's data with the program that
offers it, unless a clipboard manager takes it over. weston keeps one type
itself: the first that the owner offered (the text's UTF-8 form, a picture's
JPEG), and every other type goes. weston has no protocol for a manager to
watch the clipboard, so the manager here (the Qt peer in its `keep` mode)
takes a copy of every type while its window has the keyboard, and owns the
clipboard with them when it has the keyboard again after the program has
ended. It cannot own it before: weston cancels a selection when a Qt
program lets go of the offer weston made last for it (as one does when it
ends), and the program is sent a new offer each time it gets the keyboard
back.
"""

import os
import re
import shutil
import subprocess
import unittest

from harness import INSTRUCTION_TEXT, WAYLAND, ProgramTestCase, poll
from peers import Qt
from test_wayland_pictures import make_jpeg

_POPUP = re.compile(r"-> xdg_surface@\d+\.get_popup\(")


class ClipboardAfterExitOnWaylandTest(ProgramTestCase):

    desktop_kind = WAYLAND

    def setUp(self):
        super().setUp()
        if shutil.which("wl-paste") is None:
            self.skipTest("wl-paste is not installed")
        drive_e = os.path.join(self.desktop.tmp, "E")
        os.makedirs(os.path.join(drive_e, "VB"))
        self.picture = os.path.join(drive_e, "VB", "qdh_nr_x.jpg")
        make_jpeg(self.picture, 640, 480)
        self.start(drive_e)

    def paste(self, *argv):
        """What wl-paste gives: (exit status, bytes), once the keyboard is back."""
        entered = self.program.keyboard_enters()
        result = self.desktop.run(["wl-paste", "--no-newline", *argv], timeout=60)
        if self.program.process.poll() is None:
            self.program.wait_for_keyboard_back(entered)
        self.pasted_errors = result.stderr
        return result.returncode, result.stdout

    def clipboard(self):
        """Every type on the clipboard, in the order offered, with its bytes."""
        status, types = self.paste("--list-types")
        self.assertEqual(status, 0, "wl-paste found nothing on the clipboard")
        held = {}
        for name in types.decode().split():
            status, held[name] = self.paste("--type", name)
            self.assertEqual(status, 0, f"wl-paste could not read {name}: {self.pasted_errors!r}")
        return held

    def choose_from_menu(self, *keys):
        popups = len(_POPUP.findall(self.program.log()))
        self.key(keys[0])
        poll(lambda: len(_POPUP.findall(self.program.log())) > popups, what="the menu to open",
             describe=self.desktop.describe)
        self.key(*keys[1:])

    def copy(self, kind):
        mark = self.desktop.clipboard_mark()
        if kind == "text":
            self.key("ctrl+a", "ctrl+c")
        else:
            self.key("Tab", "Tab")
            self.choose_from_menu("alt+p", "Return", "ctrl+c")
        self.desktop.wait_for_program_clipboard(mark)

    def start_manager(self):
        """Starts the manager and returns it once it has its copy of the clipboard."""
        peer = Qt()
        reason = peer.missing()
        if reason:
            self.skipTest(reason)
        entered = self.program.keyboard_enters()
        with open(os.path.join(self.desktop.tmp, "manager.log"), "ab") as log:
            manager = self.desktop.spawn(peer.argv("keep"), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=log)
        self.addCleanup(manager.stdin.close)
        self.addCleanup(manager.stdout.close)
        self.assertEqual(manager.stdout.readline().strip(), b"copied",
                         "the manager took nothing:\n" + self.desktop._log("manager.log"))
        self.program.wait_for_keyboard_back(entered)
        return manager

    def manager_takes_over(self, manager):
        manager.stdin.write(b"own\n")
        manager.stdin.flush()
        self.assertEqual(manager.stdout.readline().strip(), b"focused")
        self.key("shift")
        self.assertEqual(manager.stdout.readline().strip(), b"ready")

    def exit_program(self):
        self.choose_from_menu("alt+f", "x")  # Exit
        self.assertEqual(self.program.wait_for_exit(), 0)

    def run_case(self, kind, manager):
        self.copy(kind)
        copied = self.clipboard()
        # The program's own types: text in the forms Wayland programs ask
        # for, a picture as the file's own JPEG and as PNG.
        if kind == "text":
            self.assertEqual(copied, dict.fromkeys(("text/plain;charset=utf-8", "text/plain", "UTF8_STRING"),
                                                   INSTRUCTION_TEXT.encode()))
        else:
            with open(self.picture, "rb") as f:
                self.assertEqual(copied["image/jpeg"], f.read())
            self.assertEqual(list(copied), ["image/jpeg", "image/png"])
        if manager:
            manager = self.start_manager()
        self.exit_program()
        # What weston keeps by itself: the first type.
        first = next(iter(copied))
        left = self.clipboard()
        self.assertEqual(list(left), [first], "weston kept other types than the first")
        self.assertTrue(left[first] == copied[first], f"{first} is not what was copied")
        if manager:
            # One read: on weston a Qt program lets go of its offer when its
            # window loses the keyboard, and weston cancels the selection
            # when that was the offer it made last, which a second reader in
            # a row may find so.
            self.manager_takes_over(manager)
            other = list(copied)[1]
            status, data = self.paste("--type", other)
            self.assertEqual(status, 0, f"wl-paste could not read {other}: {self.pasted_errors!r}")
            self.assertTrue(data == copied[other], f"{other} is not what was copied")


def _row(kind, manager):
    return lambda self: self.run_case(kind, manager)


for _kind in ("text", "picture"):
    setattr(ClipboardAfterExitOnWaylandTest, f"test_{_kind}_with_a_manager", _row(_kind, True))
    setattr(ClipboardAfterExitOnWaylandTest, f"test_{_kind}_without_a_manager", _row(_kind, False))


if __name__ == "__main__":
    unittest.main()
