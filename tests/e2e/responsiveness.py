"""How the program answers while another program works against it.

- Pinger (X11): another process sends the window a _NET_WM_PING every 5 ms,
  which Qt answers on its GUI thread, and tells the longest any ping waited
  for its answer: the longest the window could not have answered a key.
- MotionProbe (Wayland): another process moves the pointer over the window
  every 5 ms through the compositor's seat; the program's protocol log tells
  when its GUI thread dispatched each motion, and the longest gap between two
  is the longest the window took no input.
- menu_latency(): how long Alt+F takes to open the File menu.
- cursor_name() (X11) and CursorLog (Wayland): whether the window shows that
  it waits (a busy cursor).
- peak_memory(), threads() and descriptors(): what the program holds, from
  /proc.

Run as a program, the module is the pinger's or the probe's other side:
`responsiveness.py --ping WINDOW` or `responsiveness.py --move WINDOW X0 Y0 X1 Y1`.
"""

import json
import os
import re
import select
import subprocess
import sys
import time

try:
    from Xlib import X, display as xdisplay, protocol
except ImportError:
    # As in windows.py: Debian's python3-xlib is installed for the system's Python.
    sys.path.append("/usr/lib/python3/dist-packages")
    from Xlib import X, display as xdisplay, protocol
from Xlib.protocol import rq  # noqa: E402

from processes import TIMEOUT, poll  # noqa: E402

# How often the probes send.
PERIOD = 0.005

# The names of busy cursors in the cursor themes Qt loads (Qt::WaitCursor and
# Qt::BusyCursor) and in X's core cursor font.
BUSY_CURSOR_NAMES = ("watch", "wait", "left_ptr_watch", "progress", "half-busy")


class _Probe:
    """Another process that measures until stopped and prints one JSON line."""

    def __init__(self, desktop, argv, display):
        self.process = desktop.spawn([sys.executable, os.path.abspath(__file__), *argv],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=desktop.environment(DISPLAY=display))
        if self.process.stdout.readline().strip() != b"ready":
            raise AssertionError(f"the probe {argv[0]} did not start")
        self.result = None

    def waiting(self):
        """How long the window has now gone without answering, in s."""
        self.process.stdin.write(b"?\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())["waiting"]

    def stop(self):
        """Stops the probe and returns what it measured (a dict); safe to call again."""
        if self.result is None:
            self.process.stdin.close()
            line = self.process.stdout.readline()
            self.process.wait(timeout=TIMEOUT)
            if not line:
                raise AssertionError("the probe ended without a result")
            self.result = json.loads(line)
        return self.result


class Pinger(_Probe):
    """Pings X11 window `window` every 5 ms until stop().

    waiting() tells how long the oldest ping unanswered now has waited.
    stop() returns {"sent", "answered", "longest", "own_gap"}: pings sent and
    answered, the longest in seconds that one waited for its answer (those
    never answered count until stop), and the longest the pinger itself went
    without a turn, which bounds how much of a stall may be the machine's.
    Qt sends its answer to the root window for whoever redirects its
    structure, as a window manager does; the pinger does that, and passes
    every request on as it is: there must be no window manager.
    """

    def __init__(self, desktop, window):
        super().__init__(desktop, ["--ping", str(window)], desktop.display)


class MotionProbe(_Probe):
    """On Wayland: moves the pointer every 5 ms over the output between
    (x0, y0) and (x1, y1) until stop().

    stop() returns {"moves", "own_gap"}; longest_gap() then reads from the
    program's protocol log the longest the GUI thread went without
    dispatching one of the moves, and waiting() how long ago it dispatched
    the last.
    """

    def __init__(self, desktop, program, x0, y0, x1, y1):
        self.program = program
        self.mark = len(program.log())
        super().__init__(desktop, ["--move", str(desktop.compositor_window), str(x0), str(y0),
                                   str(x1), str(y1)], desktop.outer_display)
        self.started = time.time()

    def waiting(self):
        stamps = _motion_stamps(self.program.log()[self.mark:])
        last = stamps[-1] if stamps else _log_clock(self.started)
        return ((_log_clock(time.time()) - last) % _LOG_CLOCK_WRAP) / 1e6

    def longest_gap(self):
        """(motions dispatched, the longest time in s between two, from the probe's start to its stop)."""
        result = self.stop()
        stamps = _motion_stamps(self.program.log()[self.mark:])
        points = [_log_clock(result["started"])] + stamps + [_log_clock(result["stopped"])]
        gaps = [max(_wrapped_difference(a, b), 0) / 1e6 for a, b in zip(points, points[1:])]
        return len(stamps), max(gaps)


# libwayland's protocol log stamps each message with the microseconds of the
# real-time clock, wrapped at 2^32 (71 minutes), printed as milliseconds.
_LOG_CLOCK_WRAP = 2 ** 32


def _wrapped_difference(a, b):
    """b - a on the wrapped clock, negative where b is a little before a (the
    probe's own stamps and the log's are read a moment apart)."""
    difference = (b - a) % _LOG_CLOCK_WRAP
    return difference - _LOG_CLOCK_WRAP if difference > _LOG_CLOCK_WRAP // 2 else difference


def _log_clock(seconds):
    return int(seconds * 1e6) % _LOG_CLOCK_WRAP


def _motion_stamps(log):
    return [int(whole) * 1000 + int(part) for whole, part in _POINTER_MOTION.findall(log)]


_POINTER_MOTION = re.compile(r"^\[\s*(\d+)\.(\d+)\]\s+wl_pointer@\d+\.motion\(", re.M)


def window_stall(test, desktop, program):
    """A probe of the window's answers that suits the desktop: a Pinger on
    X11, a MotionProbe on Wayland. Call stall(probe) to stop it and get the
    longest stall in seconds."""
    if desktop.wayland:
        width, height = desktop.output_size()
        # The lower half of the window, over the picture boxes and below the menu bar.
        probe = MotionProbe(desktop, program, width // 2 - 60, height // 2 + 40,
                            width // 2 + 60, height // 2 + 80)
    else:
        probe = Pinger(desktop, program.window)
    test.addCleanup(_stop_quietly, probe)
    return probe


def stall(probe):
    """Stops `probe` (from window_stall) and returns (longest stall in s, a description)."""
    if isinstance(probe, MotionProbe):
        moves, longest = probe.longest_gap()
        result = probe.stop()
        return longest, (f"{moves} of {result['moves']} pointer moves dispatched, longest gap "
                         f"{longest * 1000:.0f} ms (the probe's own longest pause {result['own_gap'] * 1000:.0f} ms)")
    result = probe.stop()
    return result["longest"], (f"{result['answered']} of {result['sent']} pings answered, longest wait "
                               f"{result['longest'] * 1000:.0f} ms (the pinger's own longest pause "
                               f"{result['own_gap'] * 1000:.0f} ms)")


def _stop_quietly(probe):
    try:
        probe.stop()
    except Exception:
        pass


# The program's resources, from /proc.

def _status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/{pid}/status")


def peak_memory(pid):
    """The most memory the process has had resident so far (VmHWM), in bytes."""
    return _status(pid, "VmHWM") * 1024


def resident_memory(pid):
    return _status(pid, "VmRSS") * 1024


def threads(pid):
    return _status(pid, "Threads")


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


# Menus.

def menu_latency(desktop, program, timeout=2.0):
    """Presses Alt+F and returns how long the File menu took to open, or None
    when it did not open within `timeout` s. Closes the menu again with Esc,
    and leaves the menu bar, which keeps the keyboard, with another."""
    opened_before = popups_opened(program)
    started = time.monotonic()
    desktop.key("alt+f")
    try:
        poll(lambda: popups_opened(program) > opened_before, timeout=timeout, what="the File menu")
    except AssertionError:
        return None
    latency = time.monotonic() - started
    desktop.key("Escape")
    poll(lambda: not popup_open(program), timeout=timeout, what="the menu to close")
    desktop.key("Escape")
    return latency


_GET_POPUP = re.compile(r"-> xdg_surface@\d+\.get_popup\(")
_POPUP_DONE = re.compile(r"-> xdg_popup@\d+\.destroy\(")


def popups_opened(program):
    """How many menus the program has opened so far (X11: how many are open now)."""
    if program.desktop.wayland:
        return len(_GET_POPUP.findall(program.log()))
    return len(program.desktop.mapped_children(program.process.pid, override_redirect=True))


def popup_open(program):
    if program.desktop.wayland:
        log = program.log()
        return len(_GET_POPUP.findall(log)) > len(_POPUP_DONE.findall(log))
    return bool(program.desktop.mapped_children(program.process.pid, override_redirect=True))


# The cursor.

class _GetCursorImageAndName(rq.ReplyRequest):
    # XFixes 2.0's GetCursorImageAndName, which python-xlib lacks; the image
    # and the name that follow it are split by cursor().
    _request = rq.Struct(rq.Card8("opcode"), rq.Opcode(25), rq.RequestLength())
    _reply = rq.Struct(rq.ReplyCode(), rq.Pad(1), rq.Card16("sequence_number"), rq.ReplyLength(),
                       rq.Int16("x"), rq.Int16("y"), rq.Card16("width"), rq.Card16("height"),
                       rq.Card16("xhot"), rq.Card16("yhot"), rq.Card32("cursor_serial"),
                       rq.Card32("cursor_atom"), rq.Card16("name_length"), rq.Pad(2),
                       rq.String8("rest", pad=0))


def cursor(connection):
    """The cursor the X server shows now, where the pointer is: (its name or
    "" when it has none, its image as bytes with the hot spot)."""
    if not connection.has_extension("XFIXES"):
        raise AssertionError("the X server has no XFIXES")
    connection.xfixes_query_version()
    reply = _GetCursorImageAndName(display=connection.display,
                                   opcode=connection.display.get_extension_major("XFIXES"))
    rest = reply.rest.encode("latin-1") if isinstance(reply.rest, str) else reply.rest
    size = reply.width * reply.height * 4
    name = rest[size:size + reply.name_length].decode("latin-1")
    return name, (reply.width, reply.height, reply.xhot, reply.yhot, rest[:size])


_SET_CURSOR = re.compile(r"-> wl_pointer@\d+\.set_cursor\(\d+, (?:wl_surface@(\d+)|nil)")
_ATTACH = re.compile(r"-> wl_surface@(\d+)\.attach\((?:wl_buffer@(\d+)|nil)")
_CURSOR_EVENT = re.compile(f"{_SET_CURSOR.pattern}|{_ATTACH.pattern}")


def wayland_cursor_images(log):
    """The cursor images the program has shown, in order, from its protocol
    log: each the buffer attached to a surface it made its pointer's cursor,
    or None for no cursor."""
    cursor_surfaces, shown = set(), []
    for match in _CURSOR_EVENT.finditer(log):
        if match.group(0).startswith("-> wl_pointer"):
            if match.group(1) is None:
                shown.append(None)
            else:
                cursor_surfaces.add(match.group(1))
        elif match.group(2) in cursor_surfaces:
            shown.append(match.group(3))
    return shown


class CursorWatch:
    """Whether the program shows a cursor other than the one it showed at
    idle(), with the pointer kept where it was: a busy cursor.

    On X11 the cursor's image is compared (XFixes; a busy cursor is often
    animated and has no name); on Wayland, the images the program attaches to
    its cursor surface, from its protocol log.
    """

    def __init__(self, desktop, program):
        self.desktop, self.program = desktop, program
        self._idle = None

    def _now(self):
        if self.desktop.wayland:
            return wayland_cursor_images(self.program.log())
        return cursor(self.desktop._x)

    def idle(self):
        """Takes the cursor shown now as the one that means "not waiting"."""
        self._idle = self._now()
        if not self.desktop.wayland:
            name, _ = self._idle
            if name in BUSY_CURSOR_NAMES:
                raise AssertionError(f"the cursor is busy ({name}) before the wait began")

    def busy(self):
        now = self._now()
        if self.desktop.wayland:
            seen = set(self._idle)
            return len(now) > len(self._idle) and now[-1] not in seen
        return now != self._idle

    def place_pointer(self, x, y):
        """Puts the pointer at (x, y) of the program's window (X11) or of the output (Wayland)."""
        if self.desktop.wayland:
            self.desktop.move_pointer(x, y)
        else:
            self.desktop.run(["xdotool", "mousemove", "--window", str(self.program.window), str(x), str(y)])


# The probes' other sides, run as programs.

def _ping(window_id):
    d = xdisplay.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask | X.SubstructureRedirectMask)
    window = d.create_resource_object("window", window_id)
    protocols, ping_atom = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("_NET_WM_PING")
    d.sync()
    print("ready", flush=True)
    sent, waiting = 0, {}
    answered, longest, own_gap = 0, 0.0, 0.0
    last_turn = next_ping = time.monotonic()
    while True:
        now = time.monotonic()
        own_gap = max(own_gap, now - last_turn)
        last_turn = now
        if now >= next_ping:
            sent += 1
            waiting[sent] = now
            window.send_event(protocol.event.ClientMessage(
                window=window, client_type=protocols, data=(32, [ping_atom, sent, window_id, 0, 0])),
                event_mask=X.NoEventMask)
            next_ping = now + PERIOD
        d.flush()
        readable = select.select([d.fileno(), sys.stdin], [], [], max(0.0, next_ping - time.monotonic()))[0]
        if sys.stdin in readable:
            if not sys.stdin.buffer.readline():
                break
            oldest = min(waiting.values(), default=time.monotonic())
            print(json.dumps({"waiting": time.monotonic() - oldest}), flush=True)
        while d.pending_events():
            e = d.next_event()
            if e.type == X.MapRequest:
                e.window.map()
            elif e.type == X.ConfigureRequest:
                e.window.configure(x=e.x, y=e.y, width=e.width, height=e.height, border_width=e.border_width)
            elif e.type == X.CirculateRequest:
                e.window.circulate(e.place)
            elif (e.type == X.ClientMessage and e.client_type == protocols
                    and e.data[1][0] == ping_atom and e.data[1][1] in waiting):
                answered += 1
                longest = max(longest, time.monotonic() - waiting.pop(e.data[1][1]))
    now = time.monotonic()
    longest = max([longest] + [now - at for at in waiting.values()])
    print(json.dumps({"sent": sent, "answered": answered, "longest": longest, "own_gap": own_gap}), flush=True)


def _move(window_id, x0, y0, x1, y1):
    d = xdisplay.Display()
    window = d.create_resource_object("window", window_id)
    origin = window.translate_coords(d.screen().root, 0, 0)
    left, top = -origin.x, -origin.y
    d.sync()
    print("ready", flush=True)
    started = time.time()
    moves, own_gap, step = 0, 0.0, 0
    last_turn = time.monotonic()
    points = [(x0 + (x1 - x0) * i // 20, y0 + (y1 - y0) * (i % 5) // 4) for i in range(21)]
    points += points[-2:0:-1]
    while True:
        now = time.monotonic()
        own_gap = max(own_gap, now - last_turn)
        last_turn = now
        x, y = points[step % len(points)]
        step += 1
        d.xtest_fake_input(X.MotionNotify, x=left + x, y=top + y)
        d.flush()
        moves += 1
        if select.select([sys.stdin], [], [], PERIOD)[0] and not sys.stdin.buffer.readline():
            break
    print(json.dumps({"moves": moves, "own_gap": own_gap, "started": started, "stopped": time.time()}),
          flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "--ping":
        _ping(int(sys.argv[2]))
    elif sys.argv[1] == "--move":
        _move(*map(int, sys.argv[2:7]))
