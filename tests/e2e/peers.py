"""Other programs on the clipboard: command-line tools, a GTK program and a Qt program.

Each peer can own the clipboard with text or a picture (PNG) and read the
clipboard's text or picture, as that kind of program does it. Which peers a
desktop has: xclip and xsel on X11 (Xwayland included), wl-clipboard on
Wayland, GTK and Qt on both.
"""

import os
import shutil
import subprocess

from desktop import is_native_wayland
from harness import TIMEOUT

TEXT, PICTURE = "text", "picture"
_SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's python3-gi is installed for


class Peer:
    name = None
    kinds = (TEXT, PICTURE)
    on_wayland = False
    on_x11 = True

    def runs_on(self, desktop_kind):
        return self.on_wayland if is_native_wayland(desktop_kind) else self.on_x11

    def takes_keyboard(self, desktop):
        """Whether this peer's owning or reading takes the keyboard from the
        program's Wayland window for a moment, as a window of its own does."""
        return True

    def missing(self):
        """Why this peer cannot run on this machine, or None."""
        return None

    def own(self, desktop, kind, data):
        """Makes this peer own the clipboard with `data`; returns once it does."""
        raise NotImplementedError

    def read(self, desktop, kind):
        """What this peer reads from the clipboard: (exit status, bytes)."""
        raise NotImplementedError


class _Tool(Peer):
    def __init__(self, command):
        self._command = command

    def missing(self):
        return None if shutil.which(self._command) else f"{self._command} is not installed"


class Xclip(_Tool):
    name = "xclip"

    def __init__(self):
        super().__init__("xclip")

    def own(self, desktop, kind, data):
        desktop.xclip_own(data, "image/png" if kind == PICTURE else None)

    def read(self, desktop, kind):
        return desktop.xclip_read("image/png" if kind == PICTURE else None)


class Xsel(_Tool):
    name = "xsel"
    kinds = (TEXT,)

    def __init__(self):
        super().__init__("xsel")

    def own(self, desktop, kind, data):
        previous = desktop.clipboard_owner()
        owner = desktop.spawn(["xsel", "--clipboard", "--input", "--nodetach"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        owner.stdin.write(data)
        owner.stdin.close()
        desktop.wait_for_new_owner(previous, what="xsel to own the clipboard")

    def read(self, desktop, kind):
        result = desktop.run(["xsel", "--clipboard", "--output"], timeout=60)
        return result.returncode, result.stdout


class WlClipboard(_Tool):
    name = "wl-clipboard"
    on_wayland, on_x11 = True, False

    def __init__(self):
        super().__init__("wl-copy")

    def takes_keyboard(self, desktop):
        # Where the compositor has the wlroots data-control protocol,
        # wl-clipboard needs no window of its own.
        return not desktop.compositor.clipboard_without_focus

    def own(self, desktop, kind, data):
        # wl-copy goes on serving in a child of its own once the clipboard is
        # set, and the parent returns; the child stays in this process group.
        argv = ["wl-copy"] + (["--type", "image/png"] if kind == PICTURE else [])
        with open(os.path.join(desktop.tmp, "wl-copy.log"), "ab") as log:
            owner = desktop.spawn(argv, stdin=subprocess.PIPE, stdout=log, stderr=log)
        owner.stdin.write(data)
        owner.stdin.close()
        if owner.wait(timeout=60) != 0:
            raise AssertionError("wl-copy failed:\n" + desktop._log("wl-copy.log"))

    def read(self, desktop, kind):
        argv = ["wl-paste", "--no-newline"] + (["--type", "image/png"] if kind == PICTURE else [])
        result = desktop.run(argv, timeout=60)
        return result.returncode, result.stdout


class _Program(Peer):
    on_wayland = True

    def argv(self, mode):
        raise NotImplementedError

    def own(self, desktop, kind, data):
        with open(os.path.join(desktop.tmp, self.name + ".log"), "ab") as log:
            owner = desktop.spawn(self.argv("own-" + ("image" if kind == PICTURE else "text")),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        owner.stdin.write(data)
        owner.stdin.close()
        ready = owner.stdout.readline().strip()
        if ready == b"focused":
            # A key that does nothing where it lands once the peer's window
            # has gone: the keyboard comes back to the program at once.
            desktop.key("shift")
            ready = owner.stdout.readline().strip()
        owner.stdout.close()
        if ready != b"ready":
            raise AssertionError(f"{self.name} did not take the clipboard: {ready!r}\n"
                                 + desktop._log(self.name + ".log"))

    def read(self, desktop, kind):
        result = desktop.run(self.argv("read-" + ("image" if kind == PICTURE else "text")),
                             timeout=60)
        return result.returncode, result.stdout


class Gtk(_Program):
    name = "gtk"

    def argv(self, mode):
        return [_SYSTEM_PYTHON, os.path.join(_peers_folder(), "gtk_peer.py"), mode]

    def missing(self):
        probe = subprocess.run(
            [_SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0');"
             "from gi.repository import Gtk"], capture_output=True, timeout=TIMEOUT)
        return None if probe.returncode == 0 else "python3-gi with GTK 3 is not installed"


class Qt(_Program):
    name = "qt"

    def argv(self, mode):
        return [os.environ.get("MENUDESIGN_QT_PEER", ""), mode]

    def missing(self):
        binary = os.environ.get("MENUDESIGN_QT_PEER")
        if not binary or not os.access(binary, os.X_OK):
            return "MENUDESIGN_QT_PEER does not name the built Qt peer"
        return None


def _peers_folder():
    return os.environ.get("MENUDESIGN_PEERS") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), os.pardir, "peers")


PEERS = (Xclip(), Xsel(), WlClipboard(), Gtk(), Qt())


def reference_for(desktop_kind):
    """The peer that stands on the other side in every case: the desktop's own tool."""
    return PEERS[2] if is_native_wayland(desktop_kind) else PEERS[0]
