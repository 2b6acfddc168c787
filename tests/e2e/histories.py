"""Clipboard histories beside the program on X11: xfce4-clipman, diodon, CopyQ,
parcellite, and the small manager of test_x11_clipboard_manager.

Each is started with its default settings in a home of its own (and, for
xfce4-clipman and diodon, on a session bus of its own, as in a session of
their desktop), and can be given an entry from before the program's start:
text that a GTK program owns until the history has taken it in (GTK's own
clipboard manager, xfce4-clipman, takes in no text from xclip).
"""

import glob
import os
import shutil
import subprocess
import sys
import time
import unittest

from peers import Gtk
from processes import poll
from windows import X


class History:
    name = None
    command = None
    # Whether it puts its newest entry back when the clipboard has no owner.
    restores = True
    # Whether what was copied is on the clipboard after the owner's exit
    # (put back, or taken over as a manager), or only in the history.
    keeps_on_clipboard = True

    def __init__(self, desktop):
        self.desktop = desktop
        self.process = None
        self.home = os.path.join(desktop.tmp, self.name + "-home")
        for sub in ("", ".config", ".cache", os.path.join(".local", "share")):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)

    @classmethod
    def missing(cls):
        """Why this history cannot run here, or None."""
        return None if shutil.which(cls.command) else f"{cls.command} is not installed"

    def environment(self, **extra):
        h = self.home
        return self.desktop.environment(
            HOME=h, XDG_CONFIG_HOME=os.path.join(h, ".config"), XDG_CACHE_HOME=os.path.join(h, ".cache"),
            XDG_DATA_HOME=os.path.join(h, ".local", "share"), NO_AT_BRIDGE="1", **extra)

    def argv(self):
        return [self.command]

    def start(self):
        """Starts the history and returns once it watches the clipboard."""
        log = open(os.path.join(self.desktop.tmp, self.name + ".log"), "wb")
        try:
            self.process = self.desktop.spawn(self.argv(), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                              env=self.environment())
        finally:
            log.close()
        self.wait_until_watching()
        return self

    def wait_until_watching(self):
        # A GTK program's (unmapped) windows come once it watches the clipboard.
        def watching():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended:\n" + self.desktop._log(self.name + ".log"))
            pids = self.pids()
            return any(self.desktop.window_pid(w.id) in pids
                       for w in self.desktop._x.screen().root.query_tree().children)

        poll(watching, what=f"{self.name} to start", describe=lambda: self.desktop._log(self.name + ".log"))

    def owns_clipboard(self):
        """Whether one of the history's windows owns the clipboard."""
        owner = self.desktop.clipboard_owner()
        return owner != X.NONE and self.desktop.window_pid(owner.id) in self.pids()

    def pids(self):
        """The history's processes (a session bus's daemon and its clients among them)."""
        found = {self.process.pid}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    session = int(f.read().rsplit(")", 1)[1].split()[3])
            except (OSError, ValueError, IndexError):
                continue
            if session == self.process.pid:
                found.add(int(pid))
        return found

    def owns_selection(self, name):
        owner = self.desktop._x.get_selection_owner(self.desktop.atom(name))
        return owner != X.NONE and self.desktop.window_pid(owner.id) in self.pids()

    def seed(self, text):
        """Gives the history `text` as an entry from before the program's start:
        a GTK program owns it until the history has taken it in."""
        self.wait_recorded(text, self.gtk_owner(text))

    def gtk_owner(self, text):
        peer = Gtk()
        reason = peer.missing()
        if reason:
            raise unittest.SkipTest(reason)
        previous = self.desktop.clipboard_owner()
        owner = self.desktop.spawn(peer.argv("own-text"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        if owner.stdout.readline().strip() != b"ready":
            raise AssertionError("the GTK program did not take the clipboard")
        owner.stdout.close()
        self.desktop.wait_for_new_owner(previous, what="the GTK program to own the clipboard")
        return owner

    def wait_for_copy(self, text):
        """Waits until the history has taken in `text`, which the program owns.

        Most read a new clipboard at once; those that look from time to
        time say when they have it."""

    def wait_recorded(self, text, owner):
        """Waits until the history has `text`, which `owner` owns; ends the owner.

        The history reads a new clipboard when it likes: it has the text
        once it puts it back when the clipboard is left to nobody, as the
        program leaves it at start-up. Until then xclip owns it again.
        """
        def put_back():
            status, data = self.desktop.xclip_read()
            return self.owns_clipboard() and status == 0 and data == text.encode()

        # The history gives no sign of having read it but the putting back:
        # each try leaves it longer to read first.
        for attempt in range(1, 11):
            time.sleep(0.2 * attempt)
            self.desktop.clear_clipboard()
            try:
                poll(put_back, timeout=1, what=f"{self.name} to put back {text[:20]!r}")
                break
            except AssertionError:
                if attempt == 10:
                    raise
                owner.terminate()
                owner.wait()
                owner = self.gtk_owner(text)
        owner.terminate()
        owner.wait()


class _SessionHistory(History):
    """A history that runs on a session bus of its own."""

    def argv(self):
        return ["dbus-run-session", "--", self.command]

    @classmethod
    def missing(cls):
        return History.missing.__func__(cls) or (
            None if shutil.which("dbus-run-session") else "dbus-run-session is not installed")


class XfceClipman(_SessionHistory):
    """xfce4-clipman: owns CLIPBOARD_MANAGER, and puts its newest entry back
    whenever the clipboard has no owner."""

    name = "xfce4-clipman"
    command = "xfce4-clipman"

    def wait_until_watching(self):
        poll(lambda: self.owns_selection("CLIPBOARD_MANAGER"), what="xfce4-clipman to start",
             describe=lambda: self.desktop._log(self.name + ".log"))


class Diodon(_SessionHistory):
    """diodon: records every new clipboard in zeitgeist, and puts its newest
    entry back whenever the clipboard has no owner."""

    name = "diodon"
    command = "diodon"

    def __init__(self, desktop):
        super().__init__(desktop)
        os.makedirs(os.path.join(self.home, ".local", "share", "zeitgeist"), exist_ok=True)

class CopyQ(History):
    """CopyQ with its image plugin; it keeps what it sees but puts nothing back."""

    name = "copyq"
    command = "copyq"
    restores = keeps_on_clipboard = False

    @classmethod
    def missing(cls):
        plugins = glob.glob("/usr/lib/copyq/plugins/libitemimage.so") + glob.glob(
            "/usr/lib/*/copyq/plugins/libitemimage.so")
        if not shutil.which("copyq") or not plugins:
            return "CopyQ with its image plugin is not installed (scripts/install-deps installs both)"
        return None

    def environment(self, **extra):
        return super().environment(QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.desktop.tmp, **extra)

    def client(self, *args):
        return subprocess.run(["copyq", *args], env=self.environment(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60)

    def wait_until_watching(self):
        poll(lambda: self.client("size").returncode == 0, what="CopyQ's server")

    def wait_for_copy(self, text):
        poll(lambda: self.client("read", "0").stdout == text.encode(), what="CopyQ to keep the text")

    def wait_recorded(self, text, owner):
        self.wait_for_copy(text)
        owner.terminate()
        owner.wait()


class Parcellite(History):
    """parcellite: keeps the texts it sees, puts the newest back when the
    clipboard has no owner, and takes no part in the hand-over at exit."""

    name = "parcellite"
    command = "parcellite"

    def wait_for_copy(self, text):
        # It looks about twice a second, and writes what it keeps to its history file.
        history = os.path.join(self.home, ".local", "share", "parcellite", "history")

        def recorded():
            try:
                with open(history, "rb") as f:
                    return text.split("\r\n")[0].encode() in f.read()
            except FileNotFoundError:
                return False

        poll(recorded, what="parcellite to keep the copied text")


class SmallManager(History):
    """The freedesktop clipboard manager of test_x11_clipboard_manager: saves
    the clipboard when asked at exit, keeps no history and puts nothing back."""

    name = "manager"
    command = sys.executable
    restores = False

    def argv(self):
        return [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "test_x11_clipboard_manager.py"), "--manager", "answer"]

    def start(self):
        self.process = self.desktop.spawn(self.argv(), stdout=subprocess.PIPE, env=self.environment())
        if self.process.stdout.readline().strip() != b"ready":
            raise AssertionError("the clipboard manager did not start")
        return self

    def wait_recorded(self, text, owner):
        owner.terminate()
        owner.wait()


HISTORIES = (XfceClipman, Diodon, CopyQ, Parcellite, SmallManager)
