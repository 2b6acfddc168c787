"""The Wayland compositors a desktop can run: weston, mutter (GNOME), kwin (KDE) and sway.

Each runs inside the desktop's own Xvfb, or headless (sway), with no
session manager; the program runs on it natively or as an X11 client of
its Xwayland. A compositor tells the desktop its Wayland socket, its
Xwayland display (with the authority file a client needs there), how keys
reach the focused window, and how its configure of an active top-level
looks in the program's protocol log.
"""

import os
import re
import shutil
import stat
import subprocess
import time

from processes import _stop_group, poll, remove_stale_x_locks
from windows import X, xerror

_WESTON_XWAYLAND = re.compile(r"xserver listening on display (:\d+)")
_MUTTER_XWAYLAND = re.compile(r"Using public X11 display (:\d+)")
# sway refuses to run as root: started by root, it runs as this user, and
# lets root's clients into its Xwayland.
_SWAY_USER = 65534
# What sway's start-up returns for an Xwayland that did not start.
_NO_DISPLAY = object()

# Run by sway as its first client when the program goes on its Xwayland:
# lets root's X clients in and writes the display's name where the harness
# waits for it. Xwayland comes up at its first client, this one.
_SWAY_XWAYLAND_DOOR = r"""
import os, sys
sys.path.append("/usr/lib/python3/dist-packages")
from Xlib import X, display
d = display.Display()
d.change_hosts(X.HostInsert, 5, list(b"localuser\0root"))
d.sync()
with open(sys.argv[1] + ".part", "w") as f:
    f.write(os.environ["DISPLAY"])
os.rename(sys.argv[1] + ".part", sys.argv[1])
"""


def _viewable_child(x):
    """The first viewable top-level window on X connection `x`, or None."""
    for child in x.screen().root.query_tree().children:
        try:
            if child.get_attributes().map_state == X.IsViewable:
                return child.id
        except xerror.XError:
            continue
    return None


class Compositor:
    """What the desktop needs of one compositor; `start` runs it on `desktop`."""

    name = None
    programs = ()
    # The fewest bytes of states in a top-level configure that activates a
    # window: weston's kiosk shell sends maximized alone for an inactive
    # window and adds activated for the active one.
    active_states_bytes = 8
    # Whether wl-clipboard works without a window of its own (the wlroots
    # data-control protocol): it then never takes the keyboard.
    clipboard_without_focus = False

    def __init__(self, desktop):
        self.desktop = desktop
        self.process = None

    def start(self, xwayland):
        """Starts the compositor; sets the desktop's wayland_display and, for
        `xwayland`, returns Xwayland's display and authority file."""
        raise NotImplementedError

    def ended(self, log):
        if self.process.poll() is not None:
            raise RuntimeError(f"{self.name} ended:\n" + self.desktop._log(log))

    def log_search(self, name, pattern):
        with open(os.path.join(self.desktop.tmp, name), "rb") as f:
            found = pattern.search(f.read().decode("utf-8", "replace"))
        return found.group(1) if found else None

    def key(self, keys):
        """Presses and releases each key in turn on the focused window."""
        d = self.desktop
        result = d.run(["xdotool", "key", "--clearmodifiers", "--delay", "40", *keys],
                       DISPLAY=d.outer_display)
        if result.returncode != 0:
            raise AssertionError(f"xdotool key {' '.join(keys)} failed: {result.stderr!r}")

    def _wait_for_output_window(self, log):
        """Waits for the compositor's window on the Xvfb and gives it the keyboard."""
        d = self.desktop

        def output_window():
            self.ended(log)
            if not os.path.exists(os.path.join(d.runtime, d.wayland_display)):
                return None
            return _viewable_child(d._outer)

        d.compositor_window = poll(output_window, what=f"{self.name}'s output window")
        d.focus(d.compositor_window)

    def activate(self, wid):
        """Gives the program's X window `wid` (on Xwayland) or its Wayland
        window (wid None) the keyboard as a user would: a click where it
        takes the click and does nothing else."""
        self.desktop.click_empty_ground()


class Weston(Compositor):
    name = "weston"
    programs = ("weston",)

    def start(self, xwayland):
        # The kiosk shell gives the keyboard back to the window below when a
        # window goes away, as wl-clipboard's short-lived focus windows do;
        # the desktop shell leaves it nowhere until the user clicks.
        d = self.desktop
        d.wayland_display = "wayland-menudesign"
        log = os.path.join(d.tmp, "weston.log")
        with open(os.path.join(d.tmp, "weston.out"), "wb") as out:
            self.process = d.spawn(
                ["weston", "--backend=x11-backend.so", "--shell=kiosk-shell.so",
                 "--socket=" + d.wayland_display, "--width=1024", "--height=768", "--use-pixman",
                 "--idle-time=0", "--log=" + log, *(["--xwayland"] if xwayland else [])],
                stdout=out, stderr=out, env=d.environment(XDG_RUNTIME_DIR=d.runtime))
        self._wait_for_output_window("weston.log")
        if not xwayland:
            return None, None
        # weston listens on Xwayland's display at once and starts the server
        # at its first client, the desktop's connection.

        def listening():
            self.ended("weston.log")
            return self.log_search("weston.log", _WESTON_XWAYLAND)

        return poll(listening, what="weston's Xwayland display"), None


class Mutter(Compositor):
    """GNOME's compositor, nested: a window on the Xvfb is its output."""

    name = "mutter"
    programs = ("mutter", "dbus-run-session")
    # An active window that is neither maximized nor tiled: activated alone.
    active_states_bytes = 4

    def start(self, xwayland):
        d = self.desktop
        d.wayland_display = "wayland-menudesign"
        log = open(os.path.join(d.tmp, "mutter.log"), "wb")
        try:
            self.process = d.spawn(
                ["dbus-run-session", "--", "mutter", "--nested", "--wayland",
                 "--wayland-display=" + d.wayland_display, *([] if xwayland else ["--no-x11"])],
                stdout=log, stderr=log,
                env=d.environment(XDG_RUNTIME_DIR=d.runtime, HOME=d.home,
                                  MUTTER_DEBUG_DUMMY_MODE_SPECS="1280x800",
                                  XDG_CONFIG_HOME=os.path.join(d.home, ".config"), NO_AT_BRIDGE="1"))
        finally:
            log.close()
        self._wait_for_output_window("mutter.log")
        if not xwayland:
            return None, None

        def public_display():
            self.ended("mutter.log")
            name = self.log_search("mutter.log", _MUTTER_XWAYLAND)
            authority = [f for f in os.listdir(d.runtime) if f.startswith(".mutter-Xwaylandauth.")]
            return (name, os.path.join(d.runtime, authority[0])) if name and authority else None

        return poll(public_display, what="mutter's Xwayland display")


class Kwin(Compositor):
    """KDE's compositor, as a window on the Xvfb.

    The packaged binary carries a file capability that a container refuses
    to exec: a copy without it runs, under the same name, which is how kwin
    finds its platform plugin.
    """

    name = "kwin"
    programs = ("kwin_wayland", "dbus-run-session")
    active_states_bytes = 4
    clipboard_without_focus = True

    def start(self, xwayland):
        d = self.desktop
        d.wayland_display = "wayland-menudesign"
        folder = os.path.join(d.tmp, "kwin-bin")
        os.makedirs(folder)
        binary = os.path.join(folder, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), binary)
        os.chmod(binary, stat.S_IRWXU)
        # kwin starts the programs named after its options once Xwayland is
        # up, with DISPLAY set: the first one writes it down.
        display_file = os.path.join(d.tmp, "kwin-display")
        tell = os.path.join(d.tmp, "kwin-tell-display")
        with open(tell, "w") as f:
            f.write(f'#!/bin/sh\necho "$DISPLAY" > {display_file}.part && mv {display_file}.part {display_file}\n')
        os.chmod(tell, stat.S_IRWXU)
        log = open(os.path.join(d.tmp, "kwin.log"), "wb")
        try:
            self.process = d.spawn(
                ["dbus-run-session", "--", binary, "--x11-display", d.outer_display,
                 "--width", "1280", "--height", "800", *(["--xwayland"] if xwayland else []),
                 "--no-lockscreen", "--socket", d.wayland_display, *([tell] if xwayland else [])],
                stdout=log, stderr=log,
                env=d.environment(XDG_RUNTIME_DIR=d.runtime, HOME=d.home, NO_AT_BRIDGE="1",
                                  XDG_CONFIG_HOME=os.path.join(d.home, ".config"),
                                  XDG_DATA_HOME=os.path.join(d.home, ".local", "share"),
                                  XDG_CACHE_HOME=os.path.join(d.home, ".cache")))
        finally:
            log.close()
        self._wait_for_output_window("kwin.log")
        if not xwayland:
            return None, None

        def told():
            self.ended("kwin.log")
            try:
                with open(display_file) as f:
                    return f.read().strip() or None
            except FileNotFoundError:
                return None

        return poll(told, what="kwin's Xwayland display"), None


class Sway(Compositor):
    """sway on wlroots' headless backend, as an unprivileged user; keys come
    through the virtual-keyboard protocol (wtype)."""

    name = "sway"
    programs = ("sway", "wtype")
    clipboard_without_focus = True
    # A tiled window: tiled left, right, top and bottom, and activated.
    active_states_bytes = 20

    # What sway logs when it finds no X display to take: every one it
    # tries is taken, for a moment, by the many X servers of tests running
    # at once (it tries the first 33).
    _NO_XWAYLAND = re.compile(r"(Failed to start Xwayland)")

    def start(self, xwayland):
        d = self.desktop
        # sway's user reaches its files through the desktop's folder, and
        # has a runtime folder of its own; root's clients reach its sockets
        # whatever their modes, by the Wayland socket's full path.
        os.chmod(d.tmp, 0o711)
        door = os.path.join(d.tmp, "sway-xwayland-door.py")
        with open(door, "w") as f:
            f.write(_SWAY_XWAYLAND_DOOR)
        os.chmod(door, 0o644)
        home = self._folder("sway-home")
        if not xwayland:
            self._launch(False, door, home, 1, last=True)
            return None, None
        attempts = 3
        for attempt in range(1, attempts):
            display = self._launch(True, door, home, attempt, last=False)
            if display is not None:
                return display, None
            # No Xwayland this time: sway starts again once the displays
            # that other tests hold have had a moment to end.
            for process in (self.keyboard, self.process):
                _stop_group(process)
                d._processes.remove(process)
            time.sleep(1.0)
        return self._launch(True, door, home, attempts, last=True), None

    def _folder(self, name):
        path = os.path.join(self.desktop.tmp, name)
        os.makedirs(path, mode=0o700)
        if os.getuid() == 0:
            os.chown(path, _SWAY_USER, _SWAY_USER)
        return path

    def _launch(self, xwayland, door, home, attempt, last):
        """Starts sway and returns its Xwayland's display; None when it had none.

        Each attempt has its own runtime folder (a killed sway leaves its
        socket behind) and its own log.
        """
        d = self.desktop
        runtime = self._folder(f"sway-runtime-{attempt}")
        self.runtime = runtime
        display_file = os.path.join(runtime, "xwayland-display")
        config = os.path.join(d.tmp, "sway.config")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x800\n")
            f.write("focus_follows_mouse no\n")
            if xwayland:
                f.write("xwayland enable\n")
                f.write(f"exec /usr/bin/python3 {door} {display_file}\n")
            else:
                f.write("xwayland disable\n")
        os.chmod(config, 0o644)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_HEADLESS_OUTPUTS": "1"}
        if xwayland:
            remove_stale_x_locks()
        log_name = "sway.log" if attempt == 1 else f"sway-{attempt}.log"
        log = open(os.path.join(d.tmp, log_name), "wb")
        try:
            user = dict(user=_SWAY_USER, group=_SWAY_USER, extra_groups=[]) if os.getuid() == 0 else {}
            self.process = d.spawn(["sway", "--config", config], stdout=log, stderr=log, env=env, cwd="/",
                                   **user)
        finally:
            log.close()

        def socket():
            # wlroots names it wayland-N, the first free one in the runtime folder.
            self.ended(log_name)
            name = next((f for f in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", f)), None)
            return os.path.join(runtime, name) if name else None

        d.wayland_display = poll(socket, what="sway's Wayland socket")
        # The headless backend has no keyboard, and the seat offers its
        # windows none until a virtual one comes: one stays for the
        # desktop's life, as a user's keyboard does, typing whatever comes
        # on its input (nothing); each key of a test comes from another.
        self.keyboard = d.spawn(["wtype", "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=d.environment())
        if not xwayland:
            return None

        def told():
            self.ended(log_name)
            if not last and self.log_search(log_name, self._NO_XWAYLAND) is not None:
                return _NO_DISPLAY
            try:
                with open(display_file) as f:
                    return f.read().strip() or None
            except FileNotFoundError:
                return None

        display = poll(told, what="sway's Xwayland display", describe=lambda: d._log(log_name))
        return None if display is _NO_DISPLAY else display

    def key(self, keys):
        argv = ["wtype", "-d", "40"]
        for key in keys:
            *modifiers, last = key.split("+")
            modifiers = [m.replace("control", "ctrl") for m in modifiers]
            # A modifier alone is a key of its own (a modifier given with
            # -M changes the state and sends no key).
            last = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L"}.get(last, last) if not modifiers else last
            for m in modifiers:
                argv += ["-M", m]
            if last:
                argv += ["-k", last]
            for m in reversed(modifiers):
                argv += ["-m", m]
        d = self.desktop
        result = d.run(argv)
        if result.returncode != 0:
            raise AssertionError(f"wtype {' '.join(keys)} failed: {result.stderr!r}")

    def swaymsg(self, *command):
        d = self.desktop
        sockets = [f for f in os.listdir(self.runtime) if f.startswith("sway-ipc.")]
        return d.run(["swaymsg", *command], SWAYSOCK=os.path.join(self.runtime, sockets[0]))

    def activate(self, wid):
        # No pointer on the headless backend: focused as sway's own command does it.
        criteria = f"[pid={self.desktop.program.process.pid}]"
        self.swaymsg(criteria, "focus")


COMPOSITORS = {c.name: c for c in (Weston, Mutter, Kwin, Sway)}
