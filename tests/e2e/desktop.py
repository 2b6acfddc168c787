"""A private desktop on a free display: Xvfb alone, with openbox, or with a Wayland compositor.

On a compositor (weston, mutter, kwin or sway; see compositors.py) the
program runs natively (WAYLAND on weston, wayland_on(name) on another) or
as an X11 client of the compositor's Xwayland (XWAYLAND on weston,
xwayland_on(name)), as on a Wayland session with QT_QPA_PLATFORM=xcb.
"""

import glob
import os
import re
import select
import shutil
import subprocess
import tempfile
import time

from compositors import COMPOSITORS
from pictures import prepare_drive_e
from processes import TIMEOUT, _open_desktops, _stop_group, poll, remove_stale_x_locks
from program import Program
from windows import X, Xatom, XWindows, xdisplay, xerror

# windows has made python-xlib importable.
from Xlib.protocol import display as _xprotocol, event as _xevent, request as _xrequest  # noqa: E402


X11, OPENBOX, WAYLAND, XWAYLAND = "x11", "openbox", "wayland", "xwayland"


def wayland_on(compositor):
    """The kind of desktop where the program runs natively on `compositor`."""
    return WAYLAND if compositor == "weston" else "wayland-" + compositor


def xwayland_on(compositor):
    """The kind of desktop where the program runs on `compositor`'s Xwayland."""
    return XWAYLAND if compositor == "weston" else "xwayland-" + compositor


def compositor_of(kind):
    """The compositor of desktop `kind`, or None for plain X11."""
    if kind in (WAYLAND, XWAYLAND):
        return "weston"
    return kind.split("-", 1)[1] if kind.startswith(("wayland-", "xwayland-")) else None


def is_native_wayland(kind):
    return kind == WAYLAND or kind.startswith("wayland-")


def is_xwayland(kind):
    return kind == XWAYLAND or kind.startswith("xwayland-")


_QT_WAYLAND_PLUGIN = "libqwayland-generic.so"
# The program's Wayland events that tell where the keyboard and the clipboard are.
_TELLING_EVENT = re.compile(r"wl_keyboard@\d+\.(enter|leave)|wl_keyboard@\d+\.key\(|xdg_toplevel@\d+\.configure|"
                            r"ack_configure|wl_data_device@|wl_pointer@\d+\.button|wl_data_source@\d+\.cancelled")


def _connect(name):
    """An X connection to display `name`.

    python-xlib keeps the event classes of every connection in one table of
    its class, numbered by the event codes of the server's extensions; two
    servers (Xvfb and Xwayland) number them differently and the second
    connection fails. Each connection gets a table of its own.
    """
    _xprotocol.Display.event_classes = _xevent.event_class.copy()
    connection = xdisplay.Display(name)
    connection.display.event_classes = _xprotocol.Display.event_classes
    return connection


def _try_connect(name):
    try:
        return _connect(name)
    except Exception:  # not up yet
        return None


def missing_for(kind):
    """What this machine lacks to run desktop `kind`, or None."""
    programs = ["Xvfb"] + (["openbox"] if kind == OPENBOX else [])
    if compositor_of(kind):
        programs += COMPOSITORS[compositor_of(kind)].programs
    if is_xwayland(kind):
        programs.append("Xwayland")
    for program in programs:
        if shutil.which(program) is None:
            return f"{program} is not installed"
    if is_native_wayland(kind):
        if not glob.glob("/usr/lib/*/qt6/plugins/platforms/" + _QT_WAYLAND_PLUGIN):
            return "Qt's Wayland platform plugin (qt6-wayland) is not installed"
    return None


# A frame of gdb's backtrace: its function, and its source line or library.
_FRAME = re.compile(r"#\d+\s+(?:0x[0-9a-f]+ in )?(?P<function>\S+).*?(?P<where>(?: at | from )\S+)?$")


def thread_stacks(pid):
    """Where each thread of process `pid` is, innermost frame first, as gdb sees it."""
    if shutil.which("gdb") is None:
        return "(gdb is not installed)"
    try:
        result = subprocess.run(["gdb", "-batch", "-nx", "-p", str(pid), "-ex", "set pagination off",
                                 "-ex", "thread apply all bt 25"],
                                capture_output=True, text=True, errors="replace", timeout=60)
    except subprocess.TimeoutExpired:
        return "(gdb took over 60 s)"
    stacks = []
    for line in result.stdout.splitlines():
        frame = _FRAME.match(line)
        if frame:
            stacks.append(f"  {frame['function']}{frame['where'] or ''}")
        elif line.startswith("Thread "):
            stacks.append(line)
    return "\n".join(stacks) or result.stderr[-1500:]


class Desktop(XWindows):
    """A private Xvfb, the desktop on it, the clients a test starts, and its temp folder.

    `kind` is X11 (no window manager), OPENBOX, or a compositor's native
    Wayland or Xwayland kind. On Xwayland, `display` and the X connection
    are Xwayland's, where the program and the X11 peers run; keys, clicks
    and screenshots go through the Xvfb below the compositor
    (`outer_display`), as a user's input goes through the compositor.
    """

    def __init__(self, kind=X11):
        self.kind = kind
        self.tmp = tempfile.mkdtemp(prefix="menudesign-e2e-")
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        # A home for the compositor and the desktop's own programs, so that
        # nothing they write outlives the desktop.
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home, mode=0o700)
        self._processes = []
        self._x = None
        self.display = None
        self.xauthority = None
        self.outer_display = None
        self._outer = None
        self.wayland_display = None
        self.compositor_window = None
        self.compositor = None
        self.program = None
        _open_desktops.add(self)
        try:
            self._start_server()
            if kind == OPENBOX:
                self._start_openbox()
            elif compositor_of(kind):
                self.compositor = COMPOSITORS[compositor_of(kind)](self)
                display, authority = self.compositor.start(self.xwayland)
                if self.xwayland:
                    self._connect_xwayland(display, authority)
        except BaseException:
            self.close()
            raise

    @property
    def wayland(self):
        """Whether the program runs as a native Wayland client."""
        return is_native_wayland(self.kind)

    @property
    def xwayland(self):
        """Whether the program runs as an X11 client of a compositor's Xwayland."""
        return is_xwayland(self.kind)

    # Life cycle.

    def _start_server(self):
        read_end, write_end = os.pipe()
        self._xvfb_log = open(os.path.join(self.tmp, "xvfb.log"), "wb")
        try:
            self.xvfb = self.spawn(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=self._xvfb_log, stderr=self._xvfb_log)
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        try:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.xvfb.poll() is not None:
                    raise RuntimeError("Xvfb did not report its display:\n" + self._log("xvfb.log"))
                ready, _, _ = select.select([read_end], [], [], remaining)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        raise RuntimeError("Xvfb closed its display fd:\n" + self._log("xvfb.log"))
                    number += chunk
        finally:
            os.close(read_end)
        self.display = self.outer_display = ":" + number.decode().strip()
        self._x = self._outer = _connect(self.display)
        self._atoms = {}

    def _start_openbox(self):
        log = open(os.path.join(self.tmp, "openbox.log"), "wb")
        try:
            self.window_manager = self.spawn(["openbox", "--sm-disable"], stdout=log, stderr=log)
        finally:
            log.close()
        root = self._x.screen().root

        def managing():
            if self.window_manager.poll() is not None:
                raise RuntimeError("openbox ended:\n" + self._log("openbox.log"))
            return self._property(root.id, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)

        poll(managing, what="openbox to manage the screen")

    def _connect_xwayland(self, display, authority):
        """Makes Xwayland's `display` the desktop's X display (the first
        client starts it where the compositor starts it on demand)."""
        self.display, self.xauthority = display, authority
        saved = os.environ.get("XAUTHORITY")
        if authority:
            os.environ["XAUTHORITY"] = authority  # python-xlib reads it from there
        try:
            self._x = poll(lambda: _try_connect(display), what=f"Xwayland on {display}")
        finally:
            if authority:
                if saved is None:
                    del os.environ["XAUTHORITY"]
                else:
                    os.environ["XAUTHORITY"] = saved
        self._atoms = {}

    def close(self):
        """Stops everything this desktop started; safe to call more than once."""
        for connection in {self._x, self._outer} - {None}:
            try:
                connection.close()
            except Exception:
                pass
        self._x = self._outer = None
        for process in reversed(self._processes):
            _stop_group(process)
        self._processes.clear()
        remove_stale_x_locks()
        if getattr(self, "_xvfb_log", None):
            self._xvfb_log.close()
        artifacts = os.environ.get("MENUDESIGN_E2E_ARTIFACTS")
        if artifacts and os.path.isdir(self.tmp):
            # One folder per desktop, so that a test's files outlast the next test's.
            kept = os.path.join(artifacts, os.path.basename(self.tmp))
            os.makedirs(kept, exist_ok=True)
            for name in os.listdir(self.tmp):
                if name.endswith((".png", ".log")):
                    shutil.copyfile(os.path.join(self.tmp, name), os.path.join(kept, name))
        shutil.rmtree(self.tmp, ignore_errors=True)
        _open_desktops.discard(self)

    def spawn(self, argv, **kwargs):
        """Starts argv in a new process group that close() will end."""
        kwargs.setdefault("env", self.environment() if self.display else None)
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self._processes.append(process)
        return process

    def environment(self, **extra):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                     "GDK_BACKEND", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env["DISPLAY"] = self.display
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        if self.wayland_display:
            env["WAYLAND_DISPLAY"] = self.wayland_display
            env["XDG_RUNTIME_DIR"] = self.runtime
        if self.wayland:
            env["GDK_BACKEND"] = "wayland"
            env["QT_QPA_PLATFORM"] = "wayland"
            # Qt's Wayland plugin leaves its clipboard data source, with the
            # data it offers, behind at exit and is unloaded before the leak
            # check, which can then not tell whose it is. Under the
            # sanitizers the leak check is off on Wayland; memory errors are
            # still caught.
            if "LSAN_OPTIONS" in env:
                env["LSAN_OPTIONS"] += ":detect_leaks=0"
        else:
            env["GDK_BACKEND"] = "x11"
            env["QT_QPA_PLATFORM"] = "xcb"
        env.update(extra)
        return env

    def run(self, argv, data=None, timeout=TIMEOUT, **extra):
        """Runs a short-lived client to its end and returns its CompletedProcess.

        `extra` is added to its environment.
        """
        return subprocess.run(argv, input=data, capture_output=True, timeout=timeout,
                              env=self.environment(**extra), start_new_session=True)

    def _log(self, name, tail=4000):
        try:
            with open(os.path.join(self.tmp, name), "rb") as f:
                data = f.read()
            return (data if tail is None else data[-tail:]).decode("utf-8", "replace")
        except OSError:
            return ""

    # The program.

    def start_program(self, drive_e=None, **extra):
        """Starts menudesign and returns it once its window is up and focused.

        `extra` is added to its environment.
        """
        binary = os.environ.get("MENUDESIGN_BINARY")
        if not binary or not os.access(binary, os.X_OK):
            raise AssertionError(f"MENUDESIGN_BINARY={binary!r} does not name the built program")
        if drive_e is None:
            drive_e = prepare_drive_e(os.path.join(self.tmp, "E"))
        home = {}
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            home[name] = os.path.join(self.tmp, name.lower())
            os.makedirs(home[name], exist_ok=True)
        # The program's note as each read of another program's data ends is
        # how a test knows that a Paste is over.
        rules = ["menudesign.clipboard.info=true"]
        if self.wayland:
            # The client's protocol log is how a test sees the window get
            # the keyboard and the program take the clipboard; the program's
            # note when it makes its window active again goes with it.
            extra["WAYLAND_DEBUG"] = "client"
            rules.append("menudesign.wayland.activation.info=true")
        extra.setdefault("QT_LOGGING_RULES", ";".join(rules))
        log = open(os.path.join(self.tmp, "program.log"), "wb")
        try:
            process = self.spawn(
                [binary], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                env=self.environment(MENUDESIGN_DRIVE_E=drive_e, XDG_RUNTIME_DIR=self.runtime,
                                     **home, **extra))
        finally:
            log.close()
        self.program = Program(self, process)
        self.program.drive_e = drive_e
        self.program.wait_for_window()
        if self.xwayland:
            self.wait_for_focus_back(self.program.window)
        elif not self.wayland:
            self.focus(self.program.window)
        return self.program

    def wait_for_focus_back(self, wid):
        """On Xwayland: waits until the compositor has given the keyboard to X window `wid`.

        The compositor's X window manager sets Xwayland's input focus to the window
        whose surface has the seat's keyboard, and to none while a Wayland
        client's surface has it. A window of another program that has come
        and gone leaves the keyboard back on the window below but not the
        activation; the user then clicks into the window, as this does, on
        empty ground.
        """
        def focused():
            # None or PointerRoot come as plain numbers.
            focus = self._x.get_input_focus().focus
            return getattr(focus, "id", focus) == wid

        try:
            poll(focused, timeout=3, what=f"the focus on window {wid:#x}")
        except AssertionError:
            self.compositor.activate(wid)
            poll(focused, what=f"the focus on window {wid:#x}", describe=self.describe)

    def describe(self):
        """What the screen and the program look like now, for failure messages."""
        lines = [f"display {self.display}, files {os.path.basename(self.tmp)}"]
        try:
            if self.program is not None:
                lines.append(f"program exit status: {self.program.process.poll()}")
            if self.program is not None and not self.wayland:
                lines.append("top-level windows of the program: " + ", ".join(
                    f"{w.id:#x} {self.title(w.id)!r}" for w in self.program.top_levels()))
            lines.append(f"focus: {self.focused_window():#x}")
        except Exception as e:  # the server or the connection may be gone
            lines.append(f"X state unknown: {e!r}")
        if self.program is not None and self.program.process.poll() is None:
            lines.append("the program's threads:\n" + thread_stacks(self.program.process.pid))
        log = self._log("program.log", tail=None if self.wayland else 4000)
        if self.wayland:
            protocol = [line for line in log.splitlines() if line.startswith("[")]
            log = "\n".join(line for line in log.splitlines() if not line.startswith("["))[-4000:]
            name = self.compositor.name
            lines.append(f"{name} log:\n" + self._log(name + ".log")[-1500:])
            lines.append("the program's last focus and clipboard events:\n" + "\n".join(
                [line[:200] for line in protocol if _TELLING_EVENT.search(line)][-40:]))
        lines.append("program log:\n" + log)
        return "\n".join(lines)

    # Windows.

    def mapped_children(self, pid, override_redirect):
        """Mapped top-level windows of process `pid`, in a window manager's frame or not."""
        found = []
        for child in self._x.screen().root.query_tree().children:
            try:
                attributes = child.get_attributes()
            except xerror.XError:
                continue
            if (attributes.map_state != X.IsViewable
                    or bool(attributes.override_redirect) != override_redirect):
                continue
            if self.window_pid(child.id) == pid:
                found.append(child)
            elif self.kind == OPENBOX and not override_redirect:
                try:
                    framed = child.query_tree().children
                except xerror.XError:
                    continue
                found.extend(w for w in framed if self.window_pid(w.id) == pid)
        return found

    # Input.

    def key(self, *keys):
        """Presses and releases each key in turn on the focused window: through
        XTEST, or on sway through its virtual keyboard."""
        if self.compositor:
            self.compositor.key(keys)
            return
        result = self.run(["xdotool", "key", "--clearmodifiers", "--delay", "40", *keys],
                          DISPLAY=self.outer_display)
        if result.returncode != 0:
            raise AssertionError(f"xdotool key {' '.join(keys)} failed: {result.stderr!r}")

    def move_pointer(self, x, y):
        """On weston: moves the pointer to (x, y) of the output."""
        self.run(["xdotool", "mousemove", "--window", str(self.compositor_window), str(x), str(y)],
                 DISPLAY=self.outer_display)

    def output_size(self):
        """On weston: the size of its output."""
        g = self._outer.create_resource_object("window", self.compositor_window).get_geometry()
        return g.width, g.height

    def click_empty_ground(self):
        """On weston: clicks near the bottom right of the output, where no control lies."""
        width, height = self.output_size()
        self.run(["xdotool", "mousemove", "--window", str(self.compositor_window),
                  str(width - 8), str(height - 8), "click", "1"], DISPLAY=self.outer_display)

    def screenshot(self, name):
        """Saves the whole screen as `name`.png in the temp folder and returns its path."""
        path = os.path.join(self.tmp, name + ".png")
        result = self.run(["import", "-window", "root", path], timeout=30,
                          DISPLAY=self.outer_display)
        if result.returncode != 0:
            raise AssertionError(f"import failed: {result.stderr!r}")
        return path

    # The program on the clipboard.

    def clipboard_mark(self):
        """Something to compare with later to see the program take the clipboard."""
        if self.wayland:
            return self.program.selections_set()
        return self.clipboard_owner()

    def wait_for_program_clipboard(self, mark, what="the program to take the clipboard"):
        """Waits until the program has put data on the clipboard since `mark`."""
        if self.wayland:
            poll(lambda: self.program.selections_set() > mark, what=what, describe=self.describe)
        else:
            self.wait_for_new_owner(mark, what=what)

    # The clipboard, through xclip.

    def clipboard_owner(self):
        return self._x.get_selection_owner(self.atom("CLIPBOARD"))

    def clear_clipboard(self):
        """Leaves the clipboard to nobody, as a program's start-up emptying on X11 does."""
        _xrequest.SetSelectionOwner(display=self._x.display, window=X.NONE,
                                    selection=self.atom("CLIPBOARD"), time=X.CurrentTime)
        self._x.sync()

    def wait_for_new_owner(self, previous, what="a new clipboard owner"):
        """Waits until some window other than `previous` owns the clipboard."""
        def new_owner():
            owner = self.clipboard_owner()
            return owner if owner not in (X.NONE, previous) else None

        return poll(new_owner, what=what, describe=self.describe)

    def xclip_own(self, data, target=None):
        """Starts an xclip that owns the clipboard with `data`, and returns it.

        xclip stays in the foreground and ends when another program takes
        the clipboard.
        """
        previous = self.clipboard_owner()
        argv = ["xclip", "-quiet", "-selection", "clipboard", "-i"]
        if target:
            argv += ["-t", target]
        owner = self.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        owner.stdin.write(data)
        owner.stdin.close()
        self.wait_for_new_owner(previous, what="xclip to own the clipboard")
        return owner

    def xclip_read(self, target=None, timeout=TIMEOUT):
        """What xclip reads from the clipboard: (exit status, bytes)."""
        argv = ["xclip", "-selection", "clipboard", "-o"]
        if target:
            argv += ["-t", target]
        result = self.run(argv, timeout=timeout)
        return result.returncode, result.stdout

    def targets(self):
        """The clipboard's targets, or None when nobody owns it."""
        status, data = self.xclip_read("TARGETS")
        return data.decode().split() if status == 0 else None
