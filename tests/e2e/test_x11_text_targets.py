"""Every text target the program offers on X11 carries the text exactly.

X11 programs may ask for text as TEXT or STRING as well as UTF8_STRING, and
mutter's bridge asks for them when a Wayland program (a GNOME program among
them) asks for plain text/plain. Text beyond Latin-1 (astral characters,
CJK) must come out whole in every target the program lists: a target that
cannot carry it is not listed.
"""

import select
import time
import unittest

from desktop import xwayland_on
from harness import TIMEOUT, X11, ProgramTestCase, X
from peers import Gtk, WlClipboard

MIXED_TEXT = "astral 𝄞😀 𠀀𪚥 end 中文 é"


def decoded(data, kind):
    """`data` in the form that X11 type `kind` names (STRING: Latin-1;
    UTF8_STRING and the MIME forms: UTF-8), as text."""
    return data.decode("latin-1") if kind == "STRING" else data.decode("utf-8", "replace")


class _TextTargetCases(ProgramTestCase):

    def copy_mixed_text(self):
        """Pastes MIXED_TEXT into Text2 from xclip, copies it there, and lets xclip go."""
        self.start()
        self.key("ctrl+c")  # the first Copy makes Paste available
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.desktop.xclip_own(MIXED_TEXT.encode())
        if self.desktop.xwayland:
            self.desktop.wait_for_focus_back(self.program.window)
        self.paste_from_another_program("Tab")
        previous = self.desktop.clipboard_owner()
        self.key("ctrl+a", "ctrl+c")
        self.desktop.wait_for_new_owner(previous, what="the program to copy the text")
        status, data = self.desktop.xclip_read("UTF8_STRING")
        self.assertEqual((status, data.decode()), (0, MIXED_TEXT), "the text did not go through the box")


class TextTargetsOnX11Test(_TextTargetCases):

    desktop_kind = X11

    def read_typed(self, target):
        """(type name, bytes) that the program answers for `target`, through python-xlib."""
        x = self.desktop._x
        window = x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.addCleanup(window.destroy)
        prop = self.desktop.atom("MENUDESIGN_TEXT")
        window.convert_selection(self.desktop.atom("CLIPBOARD"), self.desktop.atom(target), prop, X.CurrentTime)
        x.flush()
        deadline = time.monotonic() + TIMEOUT
        while True:
            while not x.pending_events():
                remaining = deadline - time.monotonic()
                self.assertGreater(remaining, 0, f"no answer for {target}")
                select.select([x.fileno()], [], [], remaining)
            event = x.next_event()
            if event.type == X.SelectionNotify and event.target == self.desktop.atom(target):
                break
        self.assertNotEqual(event.property, X.NONE, f"{target} is listed but refused")
        reply = window.get_full_property(prop, X.AnyPropertyType)
        return x.get_atom_name(reply.property_type), bytes(reply.value)

    def test_every_listed_text_target_carries_the_text_exactly(self):
        self.copy_mixed_text()
        targets = self.desktop.targets()
        # COMPOUND_TEXT is left out: Python has no decoder for it.
        for target in ("UTF8_STRING", "text/plain", "text/plain;charset=utf-8", "TEXT", "STRING"):
            if target not in targets:
                continue
            with self.subTest(target=target):
                kind, data = self.read_typed(target)
                self.assertEqual(decoded(data, kind), MIXED_TEXT, f"{target} answered as {kind}")


class TextTargetsOnMutterXwaylandTest(_TextTargetCases):
    """A GNOME program on Wayland reads the program's text through mutter's bridge."""

    desktop_kind = xwayland_on("mutter")

    def test_wayland_plain_text_gets_the_text_exactly(self):
        if WlClipboard().missing():
            self.skipTest(WlClipboard().missing())
        self.copy_mixed_text()
        for mime in ("text/plain", "text/plain;charset=utf-8", "TEXT", "STRING", "UTF8_STRING"):
            with self.subTest(type=mime):
                result = self.desktop.run(["wl-paste", "--no-newline", "--type", mime], timeout=20)
                self.desktop.wait_for_focus_back(self.program.window)
                if result.returncode != 0:
                    continue  # not offered to Wayland programs
                self.assertEqual(result.stdout.decode("utf-8", "replace"), MIXED_TEXT)

    def test_a_gtk_program_on_wayland_gets_the_text_exactly(self):
        peer = Gtk()
        if peer.missing():
            self.skipTest(peer.missing())
        self.copy_mixed_text()
        result = self.desktop.run(peer.argv("read-text"), timeout=60, GDK_BACKEND="wayland")
        self.desktop.wait_for_focus_back(self.program.window)
        self.assertEqual(result.returncode, 0, "the GTK program read no text")
        self.assertEqual(result.stdout.decode("utf-8", "replace"), MIXED_TEXT)


if __name__ == "__main__":
    unittest.main()
