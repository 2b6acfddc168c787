"""Pasting from other programs that work against the program, on any desktop.

An owner (tests/peers/hostile_owner.py on X11, tests/peers/wayland_peer
on Wayland) sends data without end, one byte every 4 s, never answers, dies
as it is asked, lists tens of thousands of targets, or sends more than the
program takes. Whatever it does, the program must not die, both kinds of box
keep what they held unless the paste succeeds, the window answers input
within STALL_BOUND throughout, memory stays within the budget stated for the
case, and a wait shows: a busy cursor after about half a second, menus that
open, a close or Exit that ends the program, Esc or a new command that
abandons the Paste.

Each case collects every check it makes and fails once, at its end, with
all that went wrong, so that one run shows the whole of a case. With
MENUDESIGN_HOSTILE_RESULTS naming a file, each case adds a line of JSON to
it: the desktop, owner, box, outcome, longest stall and peak memory.
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import threading
import time
import zlib

from desktops import _ClipboardCases
from harness import TIMEOUT, WAYLAND, X, jpeg_size, make_png, png_size, poll
from peers import PICTURE, TEXT, WlClipboard
from responsiveness import CursorWatch, peak_memory, popups_opened, menu_latency, stall, window_stall

MIB = 1 << 20

# The assumed bound on another program's text, in bytes of UTF-8: the
# program refuses more with a report before it has taken much more than
# this. The program's README states the bound it keeps; change this to it.
TEXT_BOUND = 256 * MIB
# Another program's picture may be no larger than a picture file (README, Limits).
PICTURE_BOUND = 512 * MIB
# Memory the program may take on top of its peak before the paste, while it
# reads data that it then refuses: the bytes up to the bound and a quarter
# more for the buffers around them.
REFUSED_BUDGET = {TEXT: TEXT_BOUND * 5 // 4, PICTURE: PICTURE_BOUND * 5 // 4}
# For text it takes: its UTF-8, the UTF-16 copy, the text box's own copy and
# its layout, at most this many bytes for each byte of UTF-8.
ACCEPTED_TEXT_BUDGET_PER_BYTE = 10

# Under the sanitizers the program runs at half its speed or less, and its
# memory is the sanitizers' as much as its own: the bound on stalls is
# looser there, and memory budgets are not checked.
SANITIZED = "ASAN_OPTIONS" in os.environ
# The longest the window may go without answering input.
STALL_BOUND = 0.25 if SANITIZED else 0.1
# weston serves only the offer it made last, Qt's, so there the program reads
# through Qt's reader on the GUI thread and stops it after two seconds
# (README, Desktops): the window may go that long without answering, and the
# paste then ends with a report before the user ends the wait.
QT_READER_STALL_BOUND = (5.0 if SANITIZED else 2.5)
# What Qt's reader takes before the program stops it: the process may grow
# by a quarter of the bound, and Qt's buffer doubles as it grows, so about
# an eighth of the bound arrives through it (README, Desktops).
QT_READER_TEXT_LIMIT = TEXT_BOUND // 8
# Text taken is put into the box on the GUI thread, as a text box's document
# must be: 100 MB in short lines take up to about two seconds there.
INSERTION_STALL_BOUND = (6.0 if SANITIZED else 2.5)
# A wait shows a busy cursor after about half a second: by this long at the latest.
BUSY_WITHIN = 2.0
# How long a menu may take to open, an abandoned paste to give the cursor
# back, or a closed window's program to end, on a loaded machine.
PROMPT = 2.0
# How long a refused paste may take to be reported: the bound's bytes read
# at the pace of a slow machine.
REPORT_WITHIN = 90.0
# How long a paste from an owner that never finishes is watched before it
# is abandoned with Esc: longer than Qt's X11 clipboard waits for an answer
# (5 s), so that a wait on the GUI thread shows in full.
WATCH = 6.0

# What Text2 holds before the paste; a user types it.
KEPT_TEXT = "Text2 keeps 10.5 of this"

SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's python3-xlib is installed for

# A picture an owner offers among tens of thousands of targets.
FLOOD_PICTURE = make_png(40, 30, lambda x, y: (x * 6, y * 8, 200))

_GET_TOPLEVEL = re.compile(r"-> xdg_surface@\d+\.get_toplevel\(")
_TOPLEVEL_DESTROYED = re.compile(r"-> xdg_toplevel@\d+\.destroy\(")


def _peers_folder():
    return os.environ.get("MENUDESIGN_PEERS") or os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              os.pardir, "peers")


class HostileOwner:
    """A hostile owner of the clipboard, started on `desktop`, and what it says.

    `mode` and the options are those of hostile_owner.py and wayland_peer:
    endless, trickle, silent, dies, big (size=) or serve (data=), and on
    X11 flood= extra targets.
    """

    @staticmethod
    def takes_keyboard(desktop):
        # On Wayland it owns and reads the clipboard through a window of its own.
        return True

    def __init__(self, desktop, mode, kind, size=None, flood=None, period=None, data=None):
        self.desktop = desktop
        self.target = target_of(desktop, kind)
        options = []
        if size is not None:
            options += ["--size", str(size)]
        if period is not None:
            options += ["--period", str(period)]
        if desktop.wayland:
            binary = os.environ.get("MENUDESIGN_WAYLAND_PEER", "")
            argv = [binary, "own", mode, self.target, *options]
        else:
            if flood:
                options += ["--flood", str(flood)]
            argv = [SYSTEM_PYTHON, os.path.join(_peers_folder(), "hostile_owner.py"), mode, self.target, *options]
        self.lines = []
        self._log = open(os.path.join(desktop.tmp, "hostile-owner.log"), "ab")
        self.process = desktop.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log)
        self.process.stdin.write(data or b"")
        self.process.stdin.close()
        ready = self.process.stdout.readline().strip()
        if ready != b"ready":
            raise AssertionError(f"the hostile owner did not take the clipboard: {ready!r}\n"
                                 + desktop._log("hostile-owner.log"))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode().split())

    def said(self, word):
        """Each line it has said that begins with `word`, as a list of words."""
        return [line for line in list(self.lines) if line and line[0] == word]

    def taken(self):
        """(length, checksum) of each answer a reader has taken whole."""
        return [(int(line[2]), line[3]) for line in self.said("taken") if line[1] == self.target]

    def close(self):
        self._log.close()


def target_of(desktop, kind):
    """The type the program asks another program for on this desktop."""
    if kind == PICTURE:
        return "image/png"
    return "text/plain;charset=utf-8" if desktop.wayland else "UTF8_STRING"


def missing_peer(desktop_kind):
    if desktop_kind == WAYLAND:
        binary = os.environ.get("MENUDESIGN_WAYLAND_PEER")
        if not binary or not os.access(binary, os.X_OK):
            return "MENUDESIGN_WAYLAND_PEER does not name the built Wayland peer"
    elif subprocess.run([SYSTEM_PYTHON, "-c", "import Xlib"], capture_output=True).returncode != 0:
        return "python3-xlib is not installed"
    return None


class Findings:
    """What a case saw: each check with its outcome, failed once at the end."""

    def __init__(self):
        self.failures = []
        self.facts = {}

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


class Stuck(Exception):
    """The program took no Copy: the rest of the boxes cannot be looked at."""


class HostileCases(_ClipboardCases):
    """The steps of every hostile case; rows are added by owner_cases() and wait_cases()."""

    # The boxes in tab order, and which of them a paste of each kind goes to.
    _ORDER = ("Text1", "Text2", "Picture1", "Picture2")
    _PASTED_INTO = {TEXT: "Text2", PICTURE: "Picture1"}

    def setUp(self):
        super().setUp()
        reason = missing_peer(self.desktop_kind)
        if reason:
            self.skipTest(reason)
        self.findings = Findings()
        self.owner = None

    # The program with something in every box a case looks at.

    def prepare(self, kind):
        """Starts the program with Text2 typed into and Picture1's picture inserted, focused on the `kind` box."""
        self.start()
        self.focused = "Text1"
        self.copy_focused_box(TEXT)  # the first Copy makes Paste available
        self.focus_box("Text2")
        result = self.desktop.run(["xdotool", "type", "--delay", "30", KEPT_TEXT],
                                  DISPLAY=self.desktop.outer_display)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.focus_box("Picture1")
        self.choose_from_menu("alt+p", "Return")  # Insert 1
        self.sample_size = jpeg_size(os.path.join(self.program.drive_e, "VB", "qdh_nr_x.jpg"))
        self.kept = {"Text2": KEPT_TEXT.encode(), "Picture1": self.sample_size}
        # The inserted picture is in the box once its Copy gives it.
        got = self.box_contents("Picture1")
        if got != self.sample_size:
            self.fail(f"Insert 1 did not fill Picture1: {got!r} != {self.sample_size!r} "
                      f"({self.last_read})\n" + self.desktop.describe())
        self.focus_box(self._PASTED_INTO[kind])
        self.kind = kind

    def focus_box(self, name):
        steps = self._ORDER.index(name) - self._ORDER.index(self.focused)
        if steps:
            self.key(*(["Tab"] * steps if steps > 0 else ["shift+Tab"] * -steps))
        self.focused = name

    def choose_from_menu(self, *keys):
        """Opens a menu with its access key, waits for it and chooses with `keys`."""
        opened = popups_opened(self.program)
        self.key(keys[0])
        poll(lambda: popups_opened(self.program) > opened, what="the menu to open", describe=self.desktop.describe)
        self.key(*keys[1:])

    def read_clipboard(self, kind):
        """What the desktop's own tool reads from the clipboard: (status, bytes)."""
        if self.desktop.wayland:
            entered = self.program.keyboard_enters()
            reader = WlClipboard()
            status, data = reader.read(self.desktop, kind)
            self.keyboard_back(entered, reader)
            return status, data
        return self.desktop.xclip_read("image/png" if kind == PICTURE else None, timeout=60)

    def copy_focused_box(self, kind):
        # On X11 a Copy shows as the program's taking over the clipboard: it
        # is first taken from it, by a window of the test's own.
        if not self.desktop.wayland:
            if not getattr(self, "_holder", None):
                self._holder = self.desktop._x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
            self._holder.set_selection_owner(self.desktop.atom("CLIPBOARD"), X.CurrentTime)
            self.desktop._x.sync()
        super().copy_focused_box(kind)

    def box_contents(self, name):
        """Copies box `name` and reads it back: a text box's UTF-8, a picture
        box's picture size (None: no picture). Raises Stuck when the program
        does not take the Copy."""
        self.focus_box(name)
        kind = PICTURE if name.startswith("Picture") else TEXT
        try:
            self.copy_focused_box(kind)
        except AssertionError:
            self.findings.check(False, f"a Copy in {name} was not taken within {TIMEOUT:g} s: "
                                       "the window does not take input")
            raise Stuck()
        status, data = self.read_clipboard(kind)
        self.last_read = f"the reader's exit status {status}, {len(data)} bytes"
        if kind == TEXT:
            return data if status == 0 else None
        return png_size(data) if status == 0 and data else None

    def check_boxes_kept(self, names=None):
        """Checks that each box of `names` holds what it held before the
        paste; by default the one pasted into, then the one of the other kind."""
        try:
            for name in names or self.both_boxes():
                got = self.box_contents(name)
                shown = got if not isinstance(got, bytes) or len(got) < 80 else f"{len(got)} bytes"
                self.findings.check(got == self.kept[name], f"{name} holds {shown!r}, not what it held before")
        except Stuck:
            pass

    def both_boxes(self):
        """The box pasted into and the box of the other kind."""
        return [self._PASTED_INTO[self.kind], self._PASTED_INTO[PICTURE if self.kind == TEXT else TEXT]]

    # The error report.

    def reports(self):
        """How many error reports (dialogs) the program shows now."""
        if self.desktop.wayland:
            log = self.program.log()
            return len(_GET_TOPLEVEL.findall(log)) - len(_TOPLEVEL_DESTROYED.findall(log)) - 1
        return len(self.program.dialogs())

    def dismiss_report(self):
        if not self.desktop.wayland:
            self.desktop.focus(self.program.dialogs()[0].id)
        self.key("Return")
        if self.desktop.wayland:
            poll(lambda: self.reports() == 0, what="the report to close", describe=self.desktop.describe)
            # weston may leave the keyboard nowhere when the report goes; the
            # user clicks into the window, again if the first click is lost.
            for attempt in range(4):
                if self.wait_for({"back": self.program.has_keyboard}, 3):
                    break
                # As the harness does when a window of another program has
                # come and gone: the compositor is asked to activate it.
                if attempt % 2:
                    self.desktop.compositor.activate(None)
                else:
                    self.desktop.click_empty_ground()
            poll(self.program.has_keyboard, what="the window to be active again", describe=self.desktop.describe)
            # A key that does nothing: the first after the window's return
            # may find it not yet active in Qt.
            self.key("shift")
        else:
            self.program.wait_for_no_dialog()
            self.desktop.focus(self.program.window)

    # What every case checks.

    def died(self):
        status = self.program.process.poll()
        if status is None:
            return None
        return f"the program died of signal {-status}" if status < 0 else f"the program ended with status {status}"

    def check_alive(self):
        death = self.died()
        self.findings.check(death is None, death)
        return death is None

    def reads_through_qt(self):
        """Whether the program reads other programs' data through Qt's reader here (weston)."""
        return self.desktop.wayland and self.desktop.compositor.name == "weston"

    def check_stall(self, probe, bound=None):
        if bound is None:
            bound = QT_READER_STALL_BOUND if self.reads_through_qt() else STALL_BOUND
        longest, detail = stall(probe)
        self.findings.facts["stall"] = longest
        self.findings.check(longest <= bound,
                            f"the window stalled {longest * 1000:.0f} ms, more than {bound * 1000:.0f} ms: {detail}")

    def check_memory(self, before, budget, what):
        peak = peak_memory(self.program.process.pid)
        self.findings.facts["peak_mib"] = peak / MIB
        self.findings.check(SANITIZED or peak - before <= budget,
                            f"memory peaked at {peak / MIB:.0f} MiB, {(peak - before) / MIB:.0f} MiB above its "
                            f"{before / MIB:.0f} MiB before the paste; the budget {what} is {budget / MIB:.0f} MiB")

    def finish(self, owner, outcome):
        """Records the case and fails with everything that went wrong."""
        self.findings.facts["outcome"] = outcome
        results = os.environ.get("MENUDESIGN_HOSTILE_RESULTS")
        if results:
            with open(results, "a") as f:
                f.write(json.dumps({"test": self.id().split(".", 1)[-1], "desktop": self.desktop_kind,
                                    "owner": owner, "box": self.kind, **self.findings.facts,
                                    "failures": self.findings.failures}, ensure_ascii=False) + "\n")
        if self.findings.failures:
            self.fail(f"{outcome}; " + "; ".join(self.findings.failures) + "\n" + self.desktop.describe())

    def own(self, mode, kind, **options):
        entered = self.program.keyboard_enters() if self.desktop.wayland else 0
        self.owner = HostileOwner(self.desktop, mode, kind, **options)
        self.addCleanup(self.owner.close)
        self.keyboard_back(entered, self.owner)
        return self.owner

    def wait_for(self, what, timeout):
        """Waits up to `timeout` s for one of `what` ({name: probe}); returns the first name that holds, or None."""
        deadline = time.monotonic() + timeout
        while True:
            for name, probe in what.items():
                if probe():
                    return name
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    # The cases.

    def start_watching(self):
        """Starts the probe of the window's answers and takes the cursor shown now as the idle one."""
        self.probe = window_stall(self, self.desktop, self.program)
        self.cursor = CursorWatch(self.desktop, self.program)
        if not self.desktop.wayland:
            # Over empty ground below the boxes, where the cursor is an arrow,
            # inside the window's lowest rows.
            _, height = self.desktop.geometry(self.program.window)
            self.cursor.place_pointer(200, height - 6)
        time.sleep(0.2)  # nothing tells when the server has moved the pointer
        self.cursor.idle()

    def paste_and_wait(self, timeout, before=0, budget=None):
        """Presses Ctrl+V and waits up to `timeout` s for how the paste ends:
        "died", "reported", "accepted" (the owner's answer all taken, then the
        window answering again with no busy cursor and, for a while, no
        report), "over budget" (memory `budget` bytes above `before`), or None."""
        reports = self.reports()
        self.key("ctrl+v")

        def over_budget():
            return (budget is not None and not SANITIZED
                    and peak_memory(self.program.process.pid) - before > budget)

        def settled():
            return self.owner.taken() and self.probe.waiting() < 0.05 and not self.cursor.busy()

        def reported():
            return self.reports() > reports

        ended = self.wait_for({"died": self.died, "reported": reported, "over budget": over_budget,
                               "settled": settled}, timeout)
        if ended == "settled":
            ended = self.wait_for({"died": self.died, "reported": reported, "over budget": over_budget},
                                  PROMPT) or "accepted"
        return ended

    def run_bounded(self, name, mode, kind, expect, picture=None, **options):
        """Pastes from an owner of data too large or without end (`expect`
        "refused"), or large within the bound ("accepted": the box then holds
        exactly what the owner sent, or a picture of the size of `picture`)."""
        self.prepare(kind)
        self.own(mode, kind, **options)
        before = peak_memory(self.program.process.pid)
        if expect == "accepted" and self.reads_through_qt() and options["size"] > QT_READER_TEXT_LIMIT:
            expect = "refused"
        if expect == "accepted":
            budget, what = options["size"] * ACCEPTED_TEXT_BUDGET_PER_BYTE, "for the text taken"
        else:
            budget, what = REFUSED_BUDGET[kind], "for data refused"
        self.start_watching()
        ended = self.paste_and_wait(REPORT_WITHIN, before, budget)
        self.check_stall(self.probe, None if expect != "accepted" else
                         max(INSERTION_STALL_BOUND, QT_READER_STALL_BOUND if self.reads_through_qt() else 0))
        outcome = {"died": self.died(), "reported": "refused with a report", "accepted": "accepted",
                   "over budget": "its memory passed the budget",
                   None: f"neither refused nor taken within {REPORT_WITHIN:g} s"}[ended]
        if not self.check_alive():
            return self.finish(name, outcome)
        self.check_memory(before, budget, what)
        self.findings.check(ended == {"refused": "reported", "accepted": "accepted"}[expect],
                            f"{outcome}, not {expect}")
        if ended != "over budget":  # then it is still taking memory
            self.verify(ended, kind, picture)
        self.finish(name, outcome)

    def run_frozen(self, name, mode, kind, picture=None, **options):
        """Pastes from an owner that answers late or never (it dies, or lists
        tens of thousands of targets) for WATCH s, then presses Esc; the box
        then holds what it held, or on X11 a flood's data, its pasted."""
        self.prepare(kind)
        self.own(mode, kind, **options)
        self.start_watching()
        ended = self.paste_and_wait(WATCH)
        self.check_stall(self.probe)
        if not self.check_alive():
            return self.finish(name, self.died())
        outcome = {"reported": "refused with a report", "accepted": "accepted",
                   None: f"no outcome in {WATCH:g} s, then Esc"}[ended]
        if ended is None:
            self.key("Escape")
        self.verify(ended, kind, picture)
        self.finish(name, outcome)

    def verify(self, ended, kind, picture):
        """After a paste that ended as `ended`: the report dismissed, checks
        what the boxes hold."""
        if ended == "reported":
            self.dismiss_report()
        try:
            if ended == "accepted":
                self.check_pasted(kind, picture)
                self.check_boxes_kept(self.both_boxes()[1:])
            else:
                self.check_boxes_kept()
        except Stuck:
            pass
        self.check_alive()

    def check_pasted(self, kind, picture):
        """Checks that the box pasted into holds what it held with the
        owner's text after it, or a picture of size `picture`."""
        name = self._PASTED_INTO[kind]
        if kind == PICTURE:
            got = self.box_contents(name)
            self.findings.check(got == picture, f"{name} holds a picture of {got}, not the owner's {picture}")
            return
        (length, checksum), = self.owner.taken()[-1:]
        got = self.box_contents(name)
        kept = self.kept[name]
        pasted = None if got is None or not got.startswith(kept) else got[len(kept):]
        self.findings.check(pasted is not None and (len(pasted), checksum_of(self.desktop, pasted)) == (length, checksum),
                            f"{name} gives back {len(got) if got is not None else None} bytes, not its "
                            f"{len(kept)} and the {length} the owner sent")

    def run_waiting(self, name, mode, kind, ending, **options):
        """Pastes from an owner that trickles or never answers, and checks that
        the window waits visibly and keeps taking input: a busy cursor within
        BUSY_WITHIN, the File menu opening within PROMPT, and then `ending`:
        "escape" (Esc abandons the paste), "command" (a Copy abandons it and
        copies what the box held) or "close" (closing the window, or File >
        Exit on Wayland, ends the program)."""
        self.prepare(kind)
        self.own(mode, kind, **options)
        self.start_watching()
        probe, cursor = self.probe, self.cursor
        self.key("ctrl+v")
        pressed = time.monotonic()
        facts = []
        if self.reads_through_qt():
            # Qt's reader holds the GUI thread until it is stopped, and the
            # paste ends with a report then.
            reported = self.wait_for({"reported": self.reports, "died": self.died}, QT_READER_STALL_BOUND + PROMPT)
            self.findings.check(reported == "reported",
                                f"no report within {QT_READER_STALL_BOUND + PROMPT:g} s of Ctrl+V through Qt's reader")
            if reported == "reported":
                facts.append("reported as Qt's reader was stopped")
                self.dismiss_report()
            self.check_stall(probe)
            if self.check_alive():
                self.check_boxes_kept()
                self.check_alive()
            return self.finish(name, "; ".join(facts) or "died")
        busy = self.wait_for({"busy": cursor.busy, "died": self.died}, BUSY_WITHIN)
        self.findings.facts["busy_after"] = time.monotonic() - pressed if busy == "busy" else None
        self.findings.check(busy == "busy", f"no busy cursor within {BUSY_WITHIN:g} s of Ctrl+V")
        if self.reports():
            # The owner is still sending, or might yet answer: the user ends the wait.
            self.findings.check(False, f"an error report came {time.monotonic() - pressed:.1f} s after Ctrl+V, "
                                       "before the user ended the wait")
            facts.append("reported early")
            self.dismiss_report()
        if self.check_alive():
            latency = menu_latency(self.desktop, self.program, timeout=PROMPT)
            self.findings.facts["menu_latency"] = latency
            self.findings.check(latency is not None, f"Alt+F did not open the File menu within {PROMPT:g} s")
            if ending == "close":
                # The window goes: its answers are measured up to here.
                self.check_stall(probe)
                self.close_window()
                try:
                    self.program.wait_for_exit(timeout=PROMPT)
                except AssertionError:
                    pass
                status = self.program.process.poll()
                self.findings.check(status == 0, f"the program did not end within {PROMPT:g} s of the close"
                                    if status is None else f"the program ended with status {status} at the close")
                facts.append("ended at the close" if status == 0 else "did not end at the close")
            elif ending == "escape":
                self.key("Escape")
                if busy == "busy":
                    idle = self.wait_for({"idle": lambda: not cursor.busy()}, PROMPT)
                    self.findings.check(idle == "idle", f"the cursor was still busy {PROMPT:g} s after Esc")
                facts.append("Esc, then a Copy")
            else:
                facts.append("a Copy")
        if ending != "close":
            self.check_stall(probe)
        if ending != "close" and self.check_alive():
            # A Copy, the new command that abandons the paste in "command",
            # gives back what the box held; then the other box.
            self.check_boxes_kept()
            self.check_alive()
        self.finish(name, "; ".join(facts) or "died")

    def close_window(self):
        """Closes the window as a user does: its close box on X11, File > Exit on Wayland."""
        if not self.desktop.wayland:
            self.desktop.send_delete_window(self.program.window)
            return
        opened = popups_opened(self.program)
        self.key("alt+f")
        if self.wait_for({"opened": lambda: popups_opened(self.program) > opened}, PROMPT):
            self.key("x")
        else:
            self.findings.check(False, "File > Exit could not be chosen: the menu did not open")


def checksum_of(desktop, data):
    """The checksum each peer prints with its answers: SHA-256 on X11, CRC-32 on Wayland."""
    if desktop.wayland:
        return "%08x" % zlib.crc32(data)
    return hashlib.sha256(data).hexdigest()


def _row(run, name, *args, **options):
    def test(self):
        getattr(self, run)(name, *args, **options)
    return test


# Owners of too much, of data without end, and of data read through Qt's
# clipboard on the GUI thread: name, run, mode, box, expectation, options.
OWNER_ROWS = (
    ("endless_text", "run_bounded", "endless", TEXT, "refused", {}),
    ("endless_picture", "run_bounded", "endless", PICTURE, "refused", {}),
    # A valid picture of 100 x 100 pixels in a file of 545 MB, over the file limit.
    ("picture_545mb", "run_bounded", "big", PICTURE, "refused", {"size": 545_000_000, "picture": (100, 100)}),
    ("text_500mb", "run_bounded", "big", TEXT, "refused", {"size": 500_000_000}),
    ("text_100mb", "run_bounded", "big", TEXT, "accepted", {"size": 100_000_000}),
    ("dies_text", "run_frozen", "dies", TEXT, None, {}),
    ("dies_picture", "run_frozen", "dies", PICTURE, None, {}),
)

# X11 only: TARGETS of tens of thousands of atoms, read by Qt on the GUI
# thread; the last is the one the owner then serves.
FLOOD_ROWS = tuple(
    (f"targets_{count // 1000}k_{kind}", "run_frozen", "serve", kind, None,
     {"flood": count, **({"data": "甲乙丙 flood".encode()} if kind == TEXT
                         else {"data": FLOOD_PICTURE, "picture": png_size(FLOOD_PICTURE)})})
    for count in (60_000, 100_000) for kind in (TEXT, PICTURE))

# Owners that trickle (one byte every 4 s) or never answer, with each way a
# user ends the wait.
WAIT_ROWS = tuple(
    (f"{mode}_{kind}_{ending}", "run_waiting", mode, kind, ending, {})
    for mode in ("trickle", "silent") for kind in (TEXT, PICTURE) for ending in ("escape", "command", "close"))


def owner_cases(name, desktop_kind, rows):
    """A TestCase class `name` with one test per row on `desktop_kind`, for the caller's module."""
    members = {"desktop_kind": desktop_kind, "__module__": sys._getframe(1).f_globals["__name__"]}
    for row, run, mode, kind, extra, options in rows:
        members[f"test_{row}"] = _row(run, row, mode, kind, extra, **options) if extra is not None \
            else _row(run, row, mode, kind, **options)
    return type(name, (HostileCases,), members)
