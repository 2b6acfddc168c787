"""The program beside parcellite, a clipboard history, with parcellite's
default settings, on X11 without a window manager.

parcellite keeps the texts it sees on the clipboard and, whenever the
clipboard has no owner, makes itself the owner of the newest of them. It
does not take part in the hand-over to a clipboard manager, and it keeps no
pictures. The program empties the clipboard in Load by owning it with
nothing on it, which parcellite leaves alone, until the first Cut or Copy;
at Exit what follows is parcellite's choice.
"""

import os
import shutil
import subprocess
import time
import unittest

from harness import INSTRUCTION_TEXT, ProgramTestCase, X, poll, xdisplay
from Xlib.ext import xfixes  # after harness, which finds python3-xlib

PREVIOUS_TEXT = "开始之前复制的文字 copied before start-up"
# Several of parcellite's looks at the clipboard, which come about twice a second.
SETTLE_S = 2.5


class OwnerLog:
    """Every change of the clipboard's owner, as the X server reports it through XFixes."""

    def __init__(self, desktop):
        self.x = xdisplay.Display(desktop.display)
        self.x.xfixes_query_version()
        self.x.xfixes_select_selection_input(
            self.x.screen().root, self.x.intern_atom("CLIPBOARD"),
            xfixes.XFixesSetSelectionOwnerNotifyMask | xfixes.XFixesSelectionWindowDestroyNotifyMask
            | xfixes.XFixesSelectionClientCloseNotifyMask)
        self.x.sync()
        self.owners = []

    def close(self):
        self.x.close()

    def read(self):
        """The owners the clipboard has had since the log began, in order (0 for none)."""
        while self.x.pending_events():
            event = self.x.next_event()
            if isinstance(event, xfixes.SelectionNotify):
                self.owners.append(getattr(event.owner, "id", event.owner) or 0)
        return self.owners


class ParcelliteTest(ProgramTestCase):

    def setUp(self):
        super().setUp()
        if shutil.which("parcellite") is None:
            self.skipTest("parcellite is not installed")

    def start_beside_parcellite(self):
        """Starts parcellite with its default settings, in a home of its own,
        lets it record PREVIOUS_TEXT from xclip, then starts the program."""
        home = os.path.join(self.desktop.tmp, "parcellite-home")
        os.makedirs(home)
        env = self.desktop.environment(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                                       XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                                       XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.parcellite = self.desktop.spawn(["parcellite"], env=env, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
        self.history = os.path.join(home, ".local", "share", "parcellite", "history")
        self.desktop.xclip_own(PREVIOUS_TEXT.encode())
        self.wait_recorded(PREVIOUS_TEXT)
        previous = self.desktop.clipboard_owner()
        self.log = OwnerLog(self.desktop)
        self.addCleanup(self.log.close)
        self.start()
        self.desktop.wait_for_new_owner(previous, what="the program's Load to empty the clipboard")

    def wait_recorded(self, text):
        """Waits until `text` is in parcellite's history."""
        def recorded():
            try:
                with open(self.history, "rb") as f:
                    return text.encode() in f.read()
            except FileNotFoundError:
                return False

        poll(recorded, what=f"parcellite to record {text[:20]!r}")

    def parcellite_owns(self):
        owner = self.desktop.clipboard_owner()
        return owner != X.NONE and self.desktop.window_pid(owner.id) == self.parcellite.pid

    def wait_for_parcellite_to_own(self):
        poll(self.parcellite_owns, what="parcellite to own the clipboard", describe=self.desktop.describe)

    def exit_program(self):
        self.desktop.focus(self.program.window)
        self.key("alt+f")
        self.program.wait_for_popup()
        self.key("x")
        self.assertEqual(self.program.wait_for_exit(), 0)

    def test_startup_emptying_holds_beside_parcellite(self):
        """Load empties the clipboard by owning it with nothing on it: the
        clipboard has an owner, so parcellite puts nothing back, and the text
        copied before start-up stays out of reach. Paste stays off as after
        any start-up, until something is cut or copied in the program."""
        self.start_beside_parcellite()
        # Several of parcellite's looks at the clipboard pass, and it is
        # still the program's, with nothing on it: parcellite never owned it
        # since (the program owns it again as its window first gets the
        # keyboard, for the bridges of Xwayland).
        time.sleep(SETTLE_S)
        owners = self.log.read()
        self.assertTrue(owners, "the program's Load did not take the clipboard")
        self.assertFalse(self.parcellite_owns(), f"owners since start-up: {[hex(o) for o in owners]}")
        self.assertEqual(set(self.desktop.targets()) - {"TARGETS", "TIMESTAMP", "MULTIPLE"}, set())
        status, data = self.desktop.xclip_read()
        self.assertNotEqual(status, 0, f"xclip read {data!r}")
        self.key("ctrl+a", "ctrl+v")
        self.assertEqual(self.copy_text_of_focused_box().decode(), INSTRUCTION_TEXT)

    def copy_then_exit(self, copy, recorded=None):
        """Copies by calling `copy`, checks that parcellite leaves the clipboard
        with the program, exits, and returns what parcellite puts back and its targets."""
        self.start_beside_parcellite()
        before = self.desktop.clipboard_owner()
        copy()
        ours = self.desktop.wait_for_new_owner(before, what="the program to take the clipboard")
        if recorded:
            self.wait_recorded(recorded)
        time.sleep(SETTLE_S)
        self.assertEqual(self.desktop.clipboard_owner(), ours, "parcellite took the clipboard from the program")
        # No manager to hand the clipboard to: parcellite does not own CLIPBOARD_MANAGER.
        self.assertEqual(self.log.x.get_selection_owner(self.log.x.intern_atom("CLIPBOARD_MANAGER")), X.NONE)
        self.exit_program()
        self.wait_for_parcellite_to_own()
        status, data = self.desktop.xclip_read()
        self.assertEqual(status, 0)
        return data, self.desktop.targets()

    def test_copied_text_is_put_back_by_parcellite_after_exit(self):
        """With no manager to hand over to, Exit leaves the clipboard
        without an owner; parcellite puts back the newest text it saw, the
        program's own, byte for byte."""
        data, _ = self.copy_then_exit(lambda: self.key("ctrl+a", "ctrl+c"),
                                      recorded=INSTRUCTION_TEXT.split("\r\n")[0])
        self.assertEqual(data, INSTRUCTION_TEXT.encode(), "parcellite put back other text than the program's")

    def test_a_copied_picture_is_lost_at_exit_and_older_text_comes_back(self):
        """parcellite leaves a copied picture with the program but keeps no
        pictures: after Exit it puts back the text from before start-up."""
        def copy_picture():
            self.key("Tab", "Tab", "alt+p")
            self.program.wait_for_popup()
            self.key("Return", "ctrl+c")

        data, targets = self.copy_then_exit(copy_picture)
        self.assertEqual(data.decode(), PREVIOUS_TEXT)
        self.assertNotIn("image/png", targets)


if __name__ == "__main__":
    unittest.main()
