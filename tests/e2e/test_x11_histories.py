"""The program's start-up emptying and its hand-over at Exit beside each
clipboard history (xfce4-clipman, diodon, CopyQ, parcellite and the small
freedesktop manager), on X11 with openbox.

The clipboard is empty when the program starts, and stays so until the
first Cut or Copy, whatever a history puts back: text copied before the
start (the history's older entry) never reaches another program. What the
user copied is still on the clipboard after Exit (where the history keeps
nothing on the clipboard, CopyQ, it is in its history), whether the history
held an older entry or not; and Exit ends the program within a second,
whatever the manager does.
"""

import time
import unittest

from harness import INSTRUCTION_TEXT, OPENBOX, ProgramTestCase, poll
from histories import HISTORIES

OLDER_TEXT = "启动之前复制的文字 copied before start-up"
# Several of a history's looks at the clipboard: parcellite looks about
# twice a second; xfce4-clipman and diodon answer an owner change at once.
SETTLE_S = 2.5
# From the Exit key to the end of the process.
EXIT_BOUND_S = 1.0


class _HistoryCases(ProgramTestCase):
    """The steps every row takes; the rows are added below."""

    desktop_kind = OPENBOX

    def start_history(self, history, older):
        reason = history.missing()
        if reason:
            self.skipTest(reason)
        self.history = history(self.desktop).start()
        if older:
            self.history.seed(OLDER_TEXT)
        self.start()

    def clipboard_text(self):
        """What another program reads from the clipboard as text, or None."""
        status, data = self.desktop.xclip_read()
        return data.decode("utf-8", "replace") if status == 0 else None

    def exit_program(self):
        """Chooses File > Exit and returns the seconds from the key to the program's end."""
        self.desktop.focus(self.program.window)
        self.key("alt+f")
        self.program.wait_for_popup()
        started = time.monotonic()
        self.key("x")
        self.assertEqual(self.program.wait_for_exit(timeout=15), 0)
        return time.monotonic() - started

    def copy_text1(self):
        previous = self.desktop.clipboard_owner()
        self.key("ctrl+a", "ctrl+c")
        self.desktop.wait_for_new_owner(previous, what="the program to take the clipboard")

    def run_start_up(self, history):
        """Text from before the start is not on the clipboard once the
        program's window is up, nor after a history has had time to put it back."""
        self.start_history(history, older=True)
        seen = []
        deadline = time.monotonic() + SETTLE_S
        while time.monotonic() < deadline:
            seen.append(self.clipboard_text())
            time.sleep(0.1)
        self.assertEqual(seen.count(OLDER_TEXT), 0, f"the text from before the start was on the clipboard "
                         f"at {seen.count(OLDER_TEXT)} of {len(seen)} looks in {SETTLE_S:g} s beside {history.name}")
        # Paste is off until the first Cut or Copy; that Copy works.
        self.copy_text1()
        self.assertEqual(self.clipboard_text(), INSTRUCTION_TEXT)

    def run_exit(self, history, older):
        """What was copied is there after Exit."""
        self.start_history(history, older)
        self.copy_text1()
        self.history.wait_for_copy(INSTRUCTION_TEXT)
        self.exit_program()
        if history.keeps_on_clipboard:
            def kept():
                return self.clipboard_text() == INSTRUCTION_TEXT

            try:
                poll(kept, timeout=5, what="the copied text after Exit")
            except AssertionError:
                self.fail(f"after Exit the clipboard holds {self.clipboard_text()!r}, not the copied text")
        else:
            # CopyQ keeps it in its history and puts nothing on the clipboard.
            poll(lambda: self.history.client("read", "0").stdout == INSTRUCTION_TEXT.encode(), timeout=5,
                 what="CopyQ to keep the copied text")

    def run_exit_time(self, history):
        """Exit ends the program within a second of the key."""
        self.start_history(history, older=False)
        self.copy_text1()
        elapsed = self.exit_program()
        self.assertLess(elapsed, EXIT_BOUND_S, f"Exit took {elapsed:.2f} s beside {history.name}")


def _row(run, history, *args):
    return lambda self: getattr(self, run)(history, *args)


def _name(history):
    return history.name.replace("-", "").replace("4", "")


# One test per case and history.
HistoryOnX11Test = type("HistoryOnX11Test", (_HistoryCases,), {
    **{f"test_start_up_empty_beside_{_name(h)}": _row("run_start_up", h) for h in HISTORIES},
    **{f"test_copied_text_survives_exit_beside_{_name(h)}": _row("run_exit", h, False) for h in HISTORIES},
    **{f"test_copied_text_survives_exit_over_an_older_entry_beside_{_name(h)}": _row("run_exit", h, True)
       for h in HISTORIES},
    **{f"test_exit_within_a_second_beside_{_name(h)}": _row("run_exit_time", h) for h in HISTORIES},
})


if __name__ == "__main__":
    unittest.main()
