"""The program's clipboard seen by other X clients: which targets it offers,
how large text travels in chunks, readers that pause, read twice at once or
never read, owners that offer text in one form only, and a program that
writes diagnostics nobody reads."""

import os
import pickle
import pwd
import select
import subprocess
import sys
import time
import unittest

from harness import (INSTRUCTION_TEXT, TIMEOUT, Program, ProgramTestCase, X, Xatom, make_png, png_pixels, poll,
                     png_size, protocol, xdisplay)

# Large enough to go in many chunks, small enough to type into a box fast.
LARGE_TEXT = "".join(("第%d行：甲乙丙\r\n" % i) if i % 3 else ("line %d\n" % i) for i in range(40000))
CHUNK = 400_000
SYSTEM_PYTHON = "/usr/bin/python3"

# A Tk program reading the clipboard's text; Tk takes at most 400,000 bytes
# of a property at once.
TK_READER = r'''
import sys, tkinter
root = tkinter.Tk()
root.withdraw()
sys.stdout.buffer.write(root.clipboard_get(type="UTF8_STRING").encode())
'''


class Reader:
    """Another X client that reads the clipboard, INCR transfers included."""

    def __init__(self, desktop):
        self.x = xdisplay.Display(desktop.display)
        self.windows = []

    def close(self):
        self.x.close()

    def atom(self, name):
        return self.x.intern_atom(name)

    def new_window(self):
        window = self.x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                                    event_mask=X.PropertyChangeMask)
        self.windows.append(window)
        return window

    def request(self, window, target, prop):
        window.convert_selection(self.atom("CLIPBOARD"), self.atom(target), self.atom(prop), X.CurrentTime)
        self.x.flush()

    def next_event(self, deadline):
        while not self.x.pending_events():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("no event from the clipboard owner in time")
            select.select([self.x.fileno()], [], [], remaining)
        return self.x.next_event()

    def take(self, window, prop):
        reply = window.get_property(self.atom(prop), X.AnyPropertyType, 0, 1 << 28, delete=True)
        self.x.flush()
        return reply

    def read(self, requests, pause_after_first_chunk=0.0, timeout=TIMEOUT):
        """Reads each (window, target, property) at once; returns {property: (bytes, chunk sizes, notify)}.

        A refused request gives None for its bytes.
        """
        pending = {}
        for window, target, prop in requests:
            pending[(window.id, self.atom(prop))] = dict(window=window, prop=prop, data=b"", chunks=[],
                                                         incr=False, notify=None, done=False)
            self.request(window, target, prop)
        deadline = time.monotonic() + timeout
        paused = False
        while not all(p["done"] for p in pending.values()):
            event = self.next_event(deadline)
            if event.type == X.SelectionNotify:
                p = pending.get((event.requestor.id, event.property)) or next(
                    (q for (w, _), q in pending.items() if w == event.requestor.id and q["notify"] is None
                     and event.property == X.NONE), None)
                if p is None:
                    continue
                p["notify"] = event
                if event.property == X.NONE:
                    p["data"], p["done"] = None, True
                    continue
                reply = self.take(p["window"], p["prop"])
                if reply.property_type == self.atom("INCR"):
                    p["incr"] = True
                else:
                    p["data"], p["done"] = bytes(reply.value), True
            elif event.type == X.PropertyNotify and event.state == X.PropertyNewValue:
                p = pending.get((event.window.id, event.atom))
                if p is None or not p["incr"] or p["done"]:
                    continue
                if pause_after_first_chunk and not paused and p["chunks"]:
                    paused = True
                    time.sleep(pause_after_first_chunk)
                    deadline += pause_after_first_chunk
                reply = self.take(p["window"], p["prop"])
                chunk = bytes(reply.value)
                p["chunks"].append(len(chunk))
                if chunk:
                    p["data"] += chunk
                else:
                    p["done"] = True
        return {p["prop"]: (p["data"], p["chunks"], p["notify"]) for p in pending.values()}


class X11ClipboardTest(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.start()
        self.reader = Reader(self.desktop)
        self.addCleanup(self.reader.close)

    def copy_large_text(self):
        """Pastes LARGE_TEXT into Text2 through xclip and copies it from there."""
        self.key("ctrl+c")  # the first Copy makes Paste available
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.desktop.xclip_own(LARGE_TEXT.encode())
        self.paste_from_another_program("Tab")
        self.assertEqual(self.copy_text_of_focused_box(), LARGE_TEXT.encode())

    def test_large_text_in_every_utf8_target_it_lists_in_small_chunks(self):
        self.copy_large_text()
        targets = self.desktop.targets()
        window = self.reader.new_window()
        # The charset form is neither listed nor served: GTK readers ask for
        # it first and strip its CRs, and take UTF8_STRING when refused.
        self.assertNotIn("text/plain;charset=utf-8", targets)
        for target in ("UTF8_STRING", "text/plain"):
            with self.subTest(target=target):
                self.assertIn(target, targets)
                data, chunks, notify = self.reader.read([(window, target, "P")])["P"]
                self.assertEqual(data, LARGE_TEXT.encode())
                self.assertGreater(len(chunks), 2)
                self.assertLessEqual(max(chunks), CHUNK)
                # The event's 32 bytes carry nothing but the event.
                self.assertEqual(notify._binary[24:32], bytes(8))

    def test_a_tk_program_takes_large_text(self):
        # Debian's python3-tk is installed for the system's Python.
        if subprocess.run([SYSTEM_PYTHON, "-c", "import tkinter"], capture_output=True).returncode != 0:
            self.skipTest("tkinter (python3-tk) is not installed")
        self.copy_large_text()
        result = self.desktop.run([SYSTEM_PYTHON, "-c", TK_READER])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout == LARGE_TEXT.encode(),
                        f"Tk read {len(result.stdout)} bytes of {len(LARGE_TEXT.encode())}")

    def test_two_transfers_to_one_window_and_a_long_pause_both_complete(self):
        self.copy_large_text()
        window = self.reader.new_window()
        results = self.reader.read([(window, "UTF8_STRING", "A"), (window, "UTF8_STRING", "B")],
                                   pause_after_first_chunk=11.0, timeout=30)
        for prop in ("A", "B"):
            with self.subTest(property=prop):
                data, chunks, _ = results[prop]
                self.assertGreater(len(chunks), 2)
                self.assertEqual(data, LARGE_TEXT.encode())

    def test_requests_never_read_are_bounded_and_cost_no_copies(self):
        self.copy_large_text()
        pid = self.program.process.pid
        before = resident_bytes(pid)
        windows = [self.reader.new_window() for _ in range(20)]
        refused = 0
        for window in windows:
            for i in range(8):
                self.reader.request(window, "UTF8_STRING", "H%d" % i)
        deadline = time.monotonic() + TIMEOUT
        answers = 0
        while answers < 20 * 8:
            event = self.reader.next_event(deadline)
            if event.type == X.SelectionNotify:
                answers += 1
                refused += event.property == X.NONE
        # At most four transfers for one program, whatever windows it opens;
        # the rest are refused at once.
        self.assertEqual(refused, 20 * 8 - 4)
        # The transfers of one text share it: far less than a copy each.
        self.assertLess(resident_bytes(pid) - before, 10 * len(LARGE_TEXT.encode()))
        for window in windows:
            window.destroy()
        self.reader.x.flush()
        fresh = self.reader.new_window()
        data = self.reader.read([(fresh, "UTF8_STRING", "P")])["P"][0]
        self.assertEqual(data, LARGE_TEXT.encode())
        self.program.assert_running()

    def own(self, offered):
        """Starts an owner of `offered` ({target: bytes}) and waits until it owns the clipboard."""
        previous = self.desktop.clipboard_owner()
        owner = self.desktop.spawn([sys.executable, __file__, "--own-targets"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        pickle.dump(offered, owner.stdin)
        owner.stdin.close()
        self.assertEqual(owner.stdout.readline().strip(), b"ready")
        owner.stdout.close()
        self.desktop.wait_for_new_owner(previous, what="the owner to take the clipboard")

    def test_text_from_owners_that_offer_it_differently(self):
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.key("Tab")
        text = "甲\n乙\r丙\r\n丁"
        rows = [
            ("only text/plain;charset=utf-8", {"text/plain;charset=utf-8": text.encode()}, text),
            ("only COMPOUND_TEXT", {"COMPOUND_TEXT": b"caf\xe9\n\x1b$)A\xd6\xd0\xce\xc4"}, "café\n中文"),
            # GTK converts the line breaks of its charset form to CR LF.
            ("GTK-like, UTF8_STRING as it is",
             {"UTF8_STRING": text.encode(), "text/plain;charset=utf-8": "甲\r\n乙\r\n丙\r\n丁".encode()}, text),
        ]
        for name, offered, expected in rows:
            with self.subTest(name):
                self.own(offered)
                self.paste_from_another_program("ctrl+a")
                self.assertClipboardBytes(self.copy_text_of_focused_box(), expected)


def own_targets():
    """Owns the clipboard with the targets and bytes pickled on stdin, each
    sent in one property, as a GTK program offers its text."""
    offered = pickle.load(sys.stdin.buffer)
    d = xdisplay.Display()
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    atoms = {d.intern_atom(name): data for name, data in offered.items()}
    targets = d.intern_atom("TARGETS")
    window.set_selection_owner(d.intern_atom("CLIPBOARD"), X.CurrentTime)
    d.flush()
    print("ready", flush=True)
    while True:
        e = d.next_event()
        if e.type != X.SelectionRequest:
            continue
        prop = e.property or e.target
        if e.target == targets:
            e.requestor.change_property(prop, Xatom.ATOM, 32, [targets, *atoms])
        elif e.target in atoms:
            e.requestor.change_property(prop, e.target, 8, atoms[e.target])
        else:
            prop = X.NONE
        e.requestor.send_event(protocol.event.SelectionNotify(
            time=e.time, requestor=e.requestor, selection=e.selection, target=e.target, property=prop))
        d.flush()


def own_with_incr_size(announced):
    """Owns the clipboard with the PNG on stdin, sent in chunks under an INCR
    size of `announced` whatever its real size, to every reader that asks."""
    payload = sys.stdin.buffer.read()
    d = xdisplay.Display()
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    targets, png, incr = (d.intern_atom(n) for n in ("TARGETS", "image/png", "INCR"))
    window.set_selection_owner(d.intern_atom("CLIPBOARD"), X.CurrentTime)
    d.flush()
    print("ready", flush=True)
    sent = {}  # (requestor, property) -> bytes sent so far
    while True:
        e = d.next_event()
        if e.type == X.SelectionRequest:
            requestor = e.requestor
            prop = e.property or e.target
            if e.target == targets:
                requestor.change_property(prop, Xatom.ATOM, 32, [targets, png])
            elif e.target == png:
                requestor.change_attributes(event_mask=X.PropertyChangeMask)
                requestor.change_property(prop, incr, 32, [announced])
                sent[(requestor.id, prop)] = 0
            else:
                prop = X.NONE
            requestor.send_event(protocol.event.SelectionNotify(
                time=e.time, requestor=requestor, selection=e.selection, target=e.target, property=prop))
            d.flush()
        elif e.type == X.PropertyNotify and e.state == X.PropertyDelete and (e.window.id, e.atom) in sent:
            offset = sent[(e.window.id, e.atom)]
            chunk = payload[offset:offset + 64 * 1024]
            e.window.change_property(e.atom, png, 8, chunk)
            if chunk:
                sent[(e.window.id, e.atom)] = offset + len(chunk)
            else:
                del sent[(e.window.id, e.atom)]
            d.flush()


class ForeignPictureTest(ProgramTestCase):

    def test_a_picture_under_an_announced_size_of_2_gib_keeps_its_data(self):
        self.start()
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.key("Tab", "Tab")
        picture = make_png(40, 30, lambda x, y: (x * 6, y * 8, 200))
        previous = self.desktop.clipboard_owner()
        owner = self.desktop.spawn([sys.executable, __file__, "--own-with-incr-size", str(2 ** 31 - 1)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        owner.stdin.write(picture)
        owner.stdin.close()
        self.assertEqual(owner.stdout.readline().strip(), b"ready")
        owner.stdout.close()
        owner_window = self.desktop.wait_for_new_owner(previous, what="the owner to take the clipboard")
        self.key("ctrl+v")
        # A Copy chosen while the Paste still reads would end the Paste, so
        # the Copy is tried until the pasted picture is there to copy.
        copied = []

        def copy_the_pasted_picture():
            owner = self.desktop.clipboard_owner()
            self.key("ctrl+c")
            self.desktop.wait_for_new_owner(owner, what="the program to copy the picture box")
            status, data = self.desktop.xclip_read("image/png")
            copied.append((status, data))
            return status == 0

        poll(copy_the_pasted_picture, what="the pasted picture to be copied")
        status, data = copied[-1]
        self.assertEqual(status, 0, "the picture box holds no picture")
        self.assertEqual(png_size(data), (40, 30))
        self.assertEqual(png_pixels(data), png_pixels(picture))


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


class QuietEnvironmentTest(ProgramTestCase):
    """Started as a user would be from a bare terminal."""

    def start_with(self, stderr, **extra):
        env = self.desktop.environment(QT_QPA_PLATFORM="xcb", **extra)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        home = os.path.join(self.desktop.tmp, "home")
        runtime = os.path.join(self.desktop.tmp, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, TMPDIR=os.path.join(self.desktop.tmp, "tmp"))
        os.makedirs(env["TMPDIR"], exist_ok=True)
        process = self.desktop.spawn([os.environ["MENUDESIGN_BINARY"]], stdin=subprocess.DEVNULL,
                                     stdout=stderr, stderr=stderr, env=env)
        self.program = Program(self.desktop, process)
        self.program.wait_for_window()
        return home

    def test_diagnostics_to_a_pipe_nobody_reads_do_not_end_it(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            self.start_with(write_end, QT_LOGGING_RULES="*.debug=true")
        finally:
            os.close(write_end)
        self.desktop.focus(self.program.window)
        self.assertEqual(self.copy_text_of_focused_box(), INSTRUCTION_TEXT.encode())
        self.program.assert_running()

    def test_without_a_session_bus_none_is_started(self):
        home = self.start_with(subprocess.DEVNULL)
        self.desktop.focus(self.program.window)
        self.assertEqual(self.copy_text_of_focused_box(), INSTRUCTION_TEXT.encode())
        self.assertFalse(os.path.exists(os.path.join(home, ".dbus")))
        self.assertEqual(daemons_since(self.program.process.pid, self.desktop.display), [])
        # A bus started for the display announces itself there.
        with open("/etc/machine-id") as f:
            selection = "_DBUS_SESSION_BUS_SELECTION_%s_%s" % (pwd.getpwuid(os.getuid()).pw_name, f.read().strip())
        self.assertEqual(self.desktop._x.get_selection_owner(self.desktop.atom(selection)), X.NONE)


def start_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def daemons_since(first, display):
    """The dbus-daemon processes for X display `display` started no earlier than process `first`."""
    found = []
    since = start_time(first)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"dbus-daemon" not in f.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if (b"DISPLAY=" + display.encode() + b"\0" in f.read()
                        and start_time(pid) >= since):
                    found.append(int(pid))
        except OSError:
            continue
    return found


if __name__ == "__main__":
    if sys.argv[1:2] == ["--own-with-incr-size"]:
        own_with_incr_size(int(sys.argv[2]))
    elif sys.argv[1:2] == ["--own-targets"]:
        own_targets()
    else:
        unittest.main()
