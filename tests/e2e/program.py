"""The running program as the tests see it: its process, its window and what it logs."""

import os
import re
import subprocess

from processes import TIMEOUT, poll

CAPTION = "菜单设计 Velmora 2006.11."
INSTRUCTION_TEXT = "控制文本框只粘贴文本，不粘贴图像；\r\n控制图片框只粘贴图像，不粘贴文本。\r\n"


_KEYBOARD_ENTER = re.compile(r"wl_keyboard@\d+\.enter\(")
_KEYBOARD_EVENT = re.compile(r"wl_keyboard@\d+\.(enter|leave)\(")
_ACK_CONFIGURE = re.compile(r"-> xdg_surface@\d+\.ack_configure\(")
# A top-level's configure with its states (their size in bytes); weston's
# kiosk shell sends one state (maximized) for an inactive window and two (and
# activated) for the active one; each compositor says how many an active
# window has.
_TOPLEVEL_CONFIGURE = re.compile(r"xdg_toplevel@(\d+)\.configure\(-?\d+, -?\d+, array\[(\d+)\]\)")
_TOPLEVEL_DESTROY = re.compile(r"-> xdg_toplevel@(\d+)\.destroy\(")
_CLIPBOARD_READ = re.compile(r"read ended: ([^\n]*)")
_SET_SELECTION = re.compile(r"-> wl_data_device@\d+\.set_selection\(wl_data_source@")
# The program's own word that it made the window with the keyboard the active one.
_MADE_ACTIVE = re.compile(r"while no window is active; making it the active one")


class Program:
    """The running menudesign process and its main window (None on Wayland)."""

    def __init__(self, desktop, process):
        self.desktop = desktop
        self.process = process
        self.window = None
        self.drive_e = None

    def wait_for_window(self):
        if self.desktop.wayland:
            return self.wait_for_keyboard()
        pattern = "^" + re.escape(CAPTION) + "$"

        def find():
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with status {self.process.returncode} "
                                     "before its window came up\n" + self.desktop.describe())
            result = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", pattern])
            ids = [int(line) for line in result.stdout.split()]
            return [w for w in ids if self.desktop.window_pid(w) == self.process.pid]

        self.window = poll(find, what="the program's window", describe=self.desktop.describe)[0]
        return self.window

    def log(self):
        with open(os.path.join(self.desktop.tmp, "program.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_keyboard(self):
        """On Wayland: waits until the program's window has the keyboard focus."""
        def entered():
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with status {self.process.returncode} "
                                     "before its window came up\n" + self.desktop.describe())
            return self.has_keyboard()

        poll(entered, what="the program's window to get the keyboard", describe=self.desktop.describe)

    def wait_for_keyboard_back(self, entered):
        """On Wayland: waits for the keyboard to come back after another program's window took it.

        When a window of another program has been the active one, the
        compositor gives the keyboard back but not the activation, and the
        user clicks into the window, as the test does, on empty ground.
        `entered` is keyboard_enters() from before the other window came.
        """
        poll(lambda: self.keyboard_enters() > entered, what="the keyboard to come back",
             describe=self.desktop.describe)
        if not self.has_keyboard():
            self.desktop.compositor.activate(None)
            poll(self.has_keyboard, what="the program's window to be active again",
                 describe=self.desktop.describe)

    def keyboard_enters(self):
        """On Wayland: how often the program's windows have got the keyboard so far."""
        return len(_KEYBOARD_ENTER.findall(self.log()))

    def has_keyboard(self):
        """On Wayland: whether one of the program's windows has the keyboard and is active now.

        Qt 6.4 makes a window active when the keyboard enters it, once the
        compositor has answered the round trip Qt asks for as it takes the
        entering; a key that comes before finds no active window, and no
        shortcut takes it. The compositor's activating configure, which
        comes with the focus change, acknowledged, is taken as the sign
        that the change is over on both sides. The window is therefore taken
        as active when the keyboard's last event is its entering and the
        latest top-level configure, whenever it came, activates and is
        acknowledged: weston may send that configure before or after the
        entering, and sends none when it never took the activation away, as
        when it counts the window focused twice over. Where Qt loses the
        activation all the same, the program makes the window active again;
        and where weston gives the keyboard back with no activating
        configure at all (seen on a loaded machine once a peer's window
        closed), the program's word that it made the window active, after
        the keyboard last left, stands for that configure.
        """
        log = self.log()
        events = list(_KEYBOARD_EVENT.finditer(log))
        if not events or events[-1].group(1) != "enter":
            return False
        last_leave = max((e.end() for e in events if e.group(1) == "leave"), default=0)
        if _MADE_ACTIVE.search(log, last_leave):
            return True
        # A dialog's last configure says nothing once the dialog has gone.
        configures = list(_TOPLEVEL_CONFIGURE.finditer(log))
        for destroyed in _TOPLEVEL_DESTROY.finditer(log):
            configures = [c for c in configures if c.group(1) != destroyed.group(1) or c.start() > destroyed.start()]
        if not configures or int(configures[-1].group(2)) < self.desktop.compositor.active_states_bytes:
            return False
        return _ACK_CONFIGURE.search(log, configures[-1].end()) is not None

    def selections_set(self):
        """On Wayland: how often the program has put data on the clipboard so far."""
        return len(_SET_SELECTION.findall(self.log()))

    def top_levels(self):
        """The program's mapped windows that are not popups: the window and its dialogs."""
        return self.desktop.mapped_children(self.process.pid, override_redirect=False)

    def clipboard_reads(self):
        """How many reads of another program's clipboard data have ended."""
        return len(_CLIPBOARD_READ.findall(self.log()))

    def wait_for_clipboard_read(self, before):
        """Waits until a read has ended since `before` had, as a Paste's does,
        and returns how it ended."""
        poll(lambda: self.clipboard_reads() > before, what="the Paste to read the clipboard",
             describe=self.desktop.describe)
        return _CLIPBOARD_READ.findall(self.log())[-1]

    def dialogs(self):
        return [w for w in self.top_levels() if w.id != self.window]

    def wait_for_dialog(self, timeout=TIMEOUT):
        """Waits for a second top-level window of the program and returns its id."""
        found = poll(self.dialogs, timeout=timeout, what="a dialog of the program",
                     describe=self.desktop.describe)
        return found[0].id

    def wait_for_no_dialog(self):
        poll(lambda: not self.dialogs(), what="the dialog to close", describe=self.desktop.describe)

    def wait_for_popup(self):
        """Waits until one of the program's menus is open."""
        poll(lambda: self.desktop.mapped_children(self.process.pid, override_redirect=True),
             what="an open menu", describe=self.desktop.describe)

    def wait_for_exit(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout:g} s\n"
                                 + self.desktop.describe()) from None

    def assert_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended with status {self.process.returncode}\n"
                                 + self.desktop.describe())
