"""What a Copy offers other programs is one list, served as it is on X11
and on Wayland: each window system lists exactly the types of it that it
takes, in the same order.

The table below is that list as other programs are to see it. A type added
to, dropped from or moved in the program's list makes a row here fail on
both window systems.
"""

import re
import unittest

from desktop import WAYLAND, X11
from harness import ProgramTestCase, poll
from peers import TEXT, WlClipboard, reference_for

_POPUP = re.compile(r"-> xdg_surface@\d+\.get_popup\(")

# The protocol's own targets, which X11 lists beside the data.
X11_PROTOCOL = ["TARGETS", "TIMESTAMP", "MULTIPLE"]
BOTH, ONLY_X11, ONLY_WAYLAND = (True, True), (True, False), (False, True)

# Type, and where it is offered (X11, Wayland), best first.
TEXT_TYPES = [
    ("text/plain;charset=utf-8", ONLY_WAYLAND),
    ("UTF8_STRING", BOTH),
    ("text/plain", BOTH),
]
# Text all of whose characters are Latin-1 goes out in Latin-1's targets too.
LATIN1_TYPES = TEXT_TYPES + [("TEXT", ONLY_X11), ("STRING", ONLY_X11)]
# Insert 1's picture is a JPEG file, whose own bytes go first.
PICTURE_TYPES = [
    ("image/jpeg", BOTH),
    ("image/png", BOTH),
    ("application/x-qt-image", ONLY_X11),
]


def offered_on(table, wayland):
    return [name for name, where in table if where[1 if wayland else 0]]


class _OfferedTypes(ProgramTestCase):

    def with_keyboard_back(self, peer, step):
        """Runs `step`, a peer's, and on Wayland waits for the keyboard to come
        back to the program where the peer took it."""
        if not self.desktop.wayland:
            return step()
        entered = self.program.keyboard_enters()
        done = step()
        if peer.takes_keyboard(self.desktop):
            self.program.wait_for_keyboard_back(entered)
        return done

    def listed(self):
        """The types the clipboard lists now, as the window system gives them."""
        if not self.desktop.wayland:
            return self.desktop.targets()
        result = self.with_keyboard_back(
            WlClipboard(), lambda: self.desktop.run(["wl-paste", "--list-types"], timeout=30))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().split()

    def open_menu(self, key):
        if not self.desktop.wayland:
            self.key(key)
            self.program.wait_for_popup()
            return
        popups = len(_POPUP.findall(self.program.log()))
        self.key(key)
        poll(lambda: len(_POPUP.findall(self.program.log())) > popups, what="the menu to open",
             describe=self.desktop.describe)

    def expected(self, table):
        if self.desktop.wayland:
            return offered_on(table, wayland=True)
        return X11_PROTOCOL + offered_on(table, wayland=False)

    def copy(self, *keys):
        mark = self.desktop.clipboard_mark()
        self.key(*keys)
        self.desktop.wait_for_program_clipboard(mark)

    def test_text(self):
        self.start()
        self.copy("ctrl+a", "ctrl+c")
        self.assertEqual(self.listed(), self.expected(TEXT_TYPES))

    def test_latin1_text(self):
        self.start()
        self.copy("ctrl+a", "ctrl+c")  # makes Paste available
        reference = reference_for(self.desktop_kind)
        self.with_keyboard_back(reference, lambda: reference.own(self.desktop, TEXT, "caf\u00e9 au lait".encode()))
        self.paste_from_another_program("Tab")
        self.copy("ctrl+a", "ctrl+c")
        self.assertEqual(self.listed(), self.expected(LATIN1_TYPES))

    def test_picture(self):
        self.start()
        self.key("Tab", "Tab")
        self.open_menu("alt+p")
        self.copy("Return", "ctrl+c")
        self.assertEqual(self.listed(), self.expected(PICTURE_TYPES))


class OfferedTypesOnX11Test(_OfferedTypes):
    desktop_kind = X11


class OfferedTypesOnWaylandTest(_OfferedTypes):
    desktop_kind = WAYLAND


del _OfferedTypes

if __name__ == "__main__":
    unittest.main()
