"""An Xvfb of the benchmark's own and an X client that drives and watches
the program: keys through XTEST, top-level windows and their damage, the
pixels of a part of a window, how long the program's GUI thread takes to
answer _NET_WM_PING, and the program's memory and CPU time from /proc."""

import contextlib
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display as xdisplay, error as xerror
from Xlib.ext import damage, xtest


def log(*args):
    """Says something about the run on stderr, where bench/run leaves the details."""
    print(*args, file=sys.stderr, flush=True)


def start_xvfb(cpus=None):
    """Starts Xvfb (on the given CPUs, e.g. "0,1") and returns it with its display name."""
    read_fd, write_fd = os.pipe()
    command = ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp",
               "-screen", "0", "1280x1024x24"]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    server = subprocess.Popen(command, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                server.kill()
                raise RuntimeError("Xvfb did not report a display")
            number += chunk
    return server, ":" + number.decode().strip()


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def press(dpy, *keysyms):
    """Presses the keys together through XTEST, as a user's chord, and lets them go."""
    codes = [dpy.keysym_to_keycode(XK.string_to_keysym(k)) for k in keysyms]
    for code in codes:
        xtest.fake_input(dpy, X.KeyPress, code)
    for code in reversed(codes):
        xtest.fake_input(dpy, X.KeyRelease, code)
    dpy.sync()


class Session:
    def __init__(self, name):
        self.dpy = xdisplay.Display(name)
        # Windows that cannot be damaged (input-only ones) answer BadMatch,
        # and those gone before their damage is made BadDrawable or BadWindow.
        quiet = (xerror.BadMatch, xerror.BadDrawable, xerror.BadWindow)
        self.dpy.set_error_handler(
            lambda error, request: None if isinstance(error, quiet) else print(error, file=sys.stderr))
        for extension in ("DAMAGE", "XTEST"):
            if not self.dpy.has_extension(extension):
                raise RuntimeError("the X server has no %s extension" % extension)
        self.dpy.damage_query_version()
        self.root = self.dpy.screen().root
        # Qt answers _NET_WM_PING to whoever redirects the root window's
        # structure, as a window manager does; there is none here, so this
        # client does, passing every request on as it is.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask | X.SubstructureRedirectMask)
        self.clipboard = self.dpy.intern_atom("CLIPBOARD")
        self.protocols = self.dpy.intern_atom("WM_PROTOCOLS")
        self.ping_atom = self.dpy.intern_atom("_NET_WM_PING")
        self.dpy.sync()
        self.damage_event = self.dpy.extension_event.DamageNotify
        self.damaged = []   # (time, window id) of every damage report since the last drain
        self.damage_areas = []  # (time, window id, x, y, width, height), the same reports
        self.watched = set()
        self.mapped = []  # the top-level windows mapped, in turn
        self.popups = {}  # the override-redirect windows mapped now (menus), by id
        self.pinger = None

    def handle(self, event):
        now = time.monotonic()
        if event.type == X.MapRequest:
            event.window.map()
            self.dpy.flush()
        elif event.type == X.ConfigureRequest:
            event.window.configure(x=event.x, y=event.y, width=event.width, height=event.height,
                                   border_width=event.border_width)
            self.dpy.flush()
        elif event.type == X.CreateNotify and event.parent == self.root:
            event.window.damage_create(damage.DamageReportRawRectangles)
            self.watched.add(event.window.id)
            self.dpy.flush()
        elif event.type == X.MapNotify and event.event == self.root:
            self.mapped.append(event.window.id)
            if event.override:
                self.popups[event.window.id] = event.window
        elif event.type == X.UnmapNotify and event.event == self.root:
            self.popups.pop(event.window.id, None)
        elif event.type == self.damage_event:
            self.damaged.append((now, event.drawable.id))
            area = event.area
            self.damage_areas.append((now, event.drawable.id, area.x, area.y, area.width, area.height))
        elif (event.type == X.ClientMessage and event.client_type == self.protocols
              and event.data[1][0] == self.ping_atom and self.pinger):
            self.pinger.answered(event.data[1][1], now)
        elif event.type == X.SelectionRequest:
            # While this client owns the clipboard it has nothing to give.
            from Xlib.protocol import event as xevent
            refusal = xevent.SelectionNotify(time=event.time, requestor=event.requestor,
                                             selection=event.selection, target=event.target,
                                             property=X.NONE)
            event.requestor.send_event(refusal)
            self.dpy.flush()
        return event

    def pump(self, timeout):
        """Handles the events that arrive within timeout seconds, pinging meanwhile if a
        Pinger is on; returns them."""
        events = []
        deadline = time.monotonic() + timeout
        while True:
            while self.dpy.pending_events():
                events.append(self.handle(self.dpy.next_event()))
            wait = deadline - time.monotonic()
            if self.pinger:
                wait = min(wait, self.pinger.tick())
            if deadline - time.monotonic() <= 0:
                return events
            select.select([self.dpy.fileno()], [], [], max(wait, 0))

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self.pump(0.02):
                if predicate(event):
                    return event
        raise RuntimeError("no %s within %.0f s" % (what, timeout))

    def first_new_window_damage(self, started, timeout):
        """Seconds from `started` to the first damage of a top-level window created since
        this was called, or None when none comes within timeout seconds."""
        known = set(self.watched)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.01)
            for when, window in self.damaged:
                if window in self.watched and window not in known:
                    return when - started
            self.damaged.clear()
        return None

    def press(self, *keysyms):
        press(self.dpy, *keysyms)

    def owner(self):
        """The clipboard owner's window id, or 0."""
        owner = self.dpy.get_selection_owner(self.clipboard)
        return getattr(owner, "id", owner) or 0

    def take_clipboard(self):
        """Makes this client the clipboard owner, so that the next owner shows as a change."""
        if not hasattr(self, "own_window"):
            self.own_window = self.root.create_window(0, 0, 1, 1, 0, 0, window_class=X.InputOnly)
        self.own_window.set_selection_owner(self.clipboard, X.CurrentTime)
        self.dpy.sync()
        return self.own_window.id

    def wait_settled_owner(self, settled=0.5, timeout=10.0):
        """Waits until someone owns the clipboard and has for `settled` seconds, and returns the owner.

        A program starting up empties the clipboard by owning it with an
        empty offer, and offers it again as its window first becomes active
        and a moment later; a change after this one is the program's Copy.
        """
        deadline = time.monotonic() + timeout
        owner, since = self.owner(), time.monotonic()
        while time.monotonic() < deadline:
            now = self.owner()
            if now != owner:
                owner, since = now, time.monotonic()
            elif owner not in (X.NONE, 0) and time.monotonic() - since >= settled:
                return owner
            self.pump(0.01)
        raise RuntimeError("the clipboard owner did not settle")

    def wait_owner(self, accept, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            owner = self.owner()
            if accept(owner):
                return owner
            self.pump(0.01)
        raise RuntimeError("the clipboard owner did not change as expected")

    def quiet(self, window, seconds, timeout):
        """Waits until `window` has had no damage for `seconds`; returns the time of its last."""
        last = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.damaged.clear()
            self.pump(seconds)
            mine = [t for t, w in self.damaged if w == window]
            if not mine:
                return last
            last = mine[-1]
        raise RuntimeError("the window kept changing for %.0f s" % timeout)

    def popup_areas(self, window):
        """The rectangles of `window` (x, y, width, height) that the menus open now cover."""
        areas = []
        for popup in self.popups.values():
            try:
                geometry = popup.get_geometry()
                at = window.translate_coords(popup, 0, 0)
            except xerror.XError:
                continue
            areas.append((at.x, at.y, geometry.width, geometry.height))
        return areas

    def grab(self, window, rect):
        """The pixels of `rect` (x, y, width, height) of `window` as the X server has them."""
        x, y, width, height = rect
        return window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data

    def find_colour(self, window, colour, size):
        """The rectangle (x, y, width, height) of `window`, `size` (width, height), whose
        pixels are all the (r, g, b) `colour`; None when there is none."""
        geometry = window.get_geometry()
        data = self.grab(window, (0, 0, geometry.width, geometry.height))
        wanted = bytes((colour[2], colour[1], colour[0]))
        stride = geometry.width * 4
        for y in range(geometry.height):
            row = data[y * stride:(y + 1) * stride]
            for x in range(geometry.width):
                if row[4 * x:4 * x + 3] == wanted:
                    return (x, y, size[0], size[1])
        return None


class Pinger:
    """Sends _NET_WM_PING to a window every INTERVAL_S, which Qt answers on its
    GUI thread, and keeps the longest wait for an answer: the longest the
    window could not respond, less at most one interval."""

    INTERVAL_S = 0.004

    def __init__(self, session, window):
        self.session = session
        self.window = window
        self.sent = {}  # serial -> time sent, of the pings not answered yet
        self.serial = 0
        self.longest = 0.0
        self.due = time.monotonic()
        session.pinger = self

    def tick(self):
        """Sends a ping if one is due; returns the seconds to the next."""
        now = time.monotonic()
        if now >= self.due:
            from Xlib.protocol import event as xevent
            self.serial += 1
            self.sent[self.serial] = now
            self.window.send_event(xevent.ClientMessage(
                window=self.window, client_type=self.session.protocols,
                data=(32, [self.session.ping_atom, self.serial, self.window.id, 0, 0])),
                event_mask=X.NoEventMask)
            self.session.dpy.flush()
            self.due = now + self.INTERVAL_S
        return self.due - now

    def answered(self, serial, when):
        sent = self.sent.pop(serial, None)
        if sent is not None:
            self.longest = max(self.longest, when - sent)

    def stop(self):
        """Stops pinging; returns the longest wait in ms, counting pings still unanswered."""
        self.session.pinger = None
        now = time.monotonic()
        for sent in self.sent.values():
            self.longest = max(self.longest, now - sent)
        return self.longest * 1000.0


def status_kb(pid, field):
    """A field of /proc/PID/status in kB, such as VmHWM."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (field, pid))


def reset_peak(pid):
    """Lowers the process's VmHWM to its present VmRSS."""
    with open("/proc/%d/clear_refs" % pid, "w") as clear_refs:
        clear_refs.write("5")


def cpu_ms(pid):
    """The CPU time so far of the process's threads that are still running, in ms, from
    /proc/PID/task/*/schedstat (nanoseconds; the thread pools keep their threads)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as schedstat:
                total += int(schedstat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e6


def cpu_ticks(pid):
    """The process's user and system CPU time so far, in clock ticks, all its threads together."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_settled(session, pid, quiet_s=0.3, timeout=60.0):
    """Waits until the process has used no CPU time for quiet_s, handling the session's events meanwhile."""
    deadline = time.monotonic() + timeout
    ticks, since = cpu_ticks(pid), time.monotonic()
    while time.monotonic() < deadline:
        session.pump(0.05)
        now = cpu_ticks(pid)
        if now != ticks:
            ticks, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet_s:
            return
    raise RuntimeError("process %d kept working for %.0f s" % (pid, timeout))


def start_program(session, binary, env, cpus=None):
    """Starts the program and returns it and its mapped window once it has painted."""
    command = [binary] if not cpus else ["taskset", "-c", cpus, binary]
    program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    event = session.wait_for(lambda e: e.type == X.MapNotify and e.event == session.root and not e.override,
                             20.0, "program window")
    window = event.window
    session.quiet(window.id, 0.3, 20.0)
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    session.dpy.sync()
    return program, window


# The file Insert 1 loads from drive E.
INSERT_1_PICTURE = "qdh_nr_x.jpg"


class ProgramDesktop:
    """What program_desktop() yields: `session`, `env` for the program, the
    drive E folder `drive`, and `insert_1`, the path of the picture Insert 1
    loads (for the benchmark to write)."""

    def __init__(self, name, drive):
        self.drive = drive
        self.insert_1 = os.path.join(drive, "VB", INSERT_1_PICTURE)
        os.makedirs(os.path.dirname(self.insert_1))
        self.env = dict(os.environ, DISPLAY=name, QT_QPA_PLATFORM="xcb", MENUDESIGN_DRIVE_E=drive)
        self.session = Session(name)


@contextlib.contextmanager
def program_desktop(cpus=None):
    """An Xvfb of its own (on `cpus`, if given) and a drive E folder for the
    program, both gone afterwards."""
    server, name = start_xvfb(cpus)
    drive = tempfile.TemporaryDirectory(prefix="menudesign-bench-")
    try:
        yield ProgramDesktop(name, drive.name)
    finally:
        stop(server)
        drive.cleanup()


def paths():
    """The built program and the benchmarks' folder, from bench/run's environment;
    (None, None), said on stderr, when they are not set."""
    binary = os.environ.get("MENUDESIGN_BINARY")
    bench_dir = os.environ.get("MENUDESIGN_BENCH_DIR")
    if not binary or not bench_dir:
        print("MENUDESIGN_BINARY and MENUDESIGN_BENCH_DIR must be set", file=sys.stderr, flush=True)
        return None, None
    return binary, bench_dir


def open_insert_1(session):
    """From the window's first box, moves to Picture1 and opens the Pictures menu,
    whose first item is Insert 1."""
    session.press("Tab")
    session.press("Tab")
    session.press("Alt_L", "p")
    wait_popup(session)


def wait_popup(session):
    session.wait_for(lambda e: e.type == X.MapNotify and e.event == session.root and e.override,
                     10.0, "open menu")
