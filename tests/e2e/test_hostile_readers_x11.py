"""Other X11 programs that read what the program copied in ways that work
against it: one MULTIPLE request for hundreds of copies of a picture, one
program taking every transfer slot with sixteen windows, and requests timed
before the Copy. The program must serve each pair of a MULTIPLE through the
same transfers and bounds as other requests (four at a time for a program,
64 in all), answer TARGETS at once meanwhile, keep the window answering
within STALL_BOUND, keep serving other programs, and refuse requests timed
before its Copy (ICCCM)."""

import os
import shutil
import tempfile
import threading
import time
import unittest

from harness import TIMEOUT, ProgramTestCase, X, Xatom, png_size, poll, prepare_drive_e
from hostile import STALL_BOUND, Findings
from responsiveness import Pinger, stall
from test_x11_clipboard import LARGE_TEXT, Reader
from test_x11_picture_targets import make_big_jpeg

# A picture whose PNG takes a while to make, so that a request that waits
# for it on the GUI thread shows; the bound is four transfers to a program.
PICTURE_SIZE = (6000, 4000)
PER_PROGRAM = 4
ALL_PROGRAMS = 64


class TargetsTimer(threading.Thread):
    """Another program that asks for TARGETS again and again until stopped, and
    keeps the longest time an answer took and the targets last listed."""

    def __init__(self, desktop):
        super().__init__(daemon=True)
        self.reader = Reader(desktop)
        self.window = self.reader.new_window()
        self.longest, self.answers, self.targets = 0.0, 0, []
        self.stopping = False

    def run(self):
        while not self.stopping:
            started = time.monotonic()
            try:
                reply = self.reader.read([(self.window, "TARGETS", "T")], timeout=30)["T"]
            except AssertionError:  # no answer in 30 s
                self.longest = max(self.longest, time.monotonic() - started)
                continue
            self.longest = max(self.longest, time.monotonic() - started)
            self.answers += 1
            if reply[0]:
                atoms = [int.from_bytes(reply[0][i:i + 4], "little") for i in range(0, len(reply[0]), 4)]
                self.targets = [self.reader.x.get_atom_name(a) for a in atoms]
            time.sleep(0.02)

    def stop(self):
        """Stops asking; safe to call again."""
        if not self.stopping:
            self.stopping = True
            self.join(timeout=60)
            self.reader.close()
        return self.answers, self.longest, self.targets


def server_time(reader, window):
    """The X server's time now, from a property change of `window`'s."""
    window.change_property(reader.atom("MENUDESIGN_NOW"), Xatom.STRING, 8, b"now")
    reader.x.flush()
    deadline = time.monotonic() + TIMEOUT
    while True:
        e = reader.next_event(deadline)
        if e.type == X.PropertyNotify and e.atom == reader.atom("MENUDESIGN_NOW"):
            return e.time


class HostileReadersTest(ProgramTestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="menudesign-hostile-readers-")
        cls.big_jpeg = os.path.join(cls.folder, "big.jpg")
        make_big_jpeg(cls.big_jpeg, PICTURE_SIZE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.findings = Findings()

    def finish(self, outcome):
        if self.findings.failures:
            self.fail(f"{outcome}; " + "; ".join(self.findings.failures) + "\n" + self.desktop.describe())

    def copy_big_picture(self, before_copy=lambda: None):
        """Inserts the large picture into Picture1 and copies it; `before_copy` is called just before."""
        drive_e = prepare_drive_e(os.path.join(self.desktop.tmp, "E"))
        shutil.copyfile(self.big_jpeg, os.path.join(drive_e, "VB", "qdh_nr_x.jpg"))
        self.start(drive_e)
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        self.key("Return")
        before_copy()
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program to copy the picture")

    def copy_large_text(self):
        """Pastes LARGE_TEXT into Text2 through xclip and copies it from there."""
        self.start()
        self.key("ctrl+c")  # the first Copy makes Paste available
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        xclip = self.desktop.xclip_own(LARGE_TEXT.encode())
        self.key("Tab", "ctrl+v", "ctrl+a", "ctrl+c")
        # xclip ends when it loses the clipboard, here to the program's Copy.
        poll(lambda: xclip.poll() is not None, what="the program to copy the text")

    def multiple(self, pairs):
        """Asks for `pairs` image/png copies in one MULTIPLE while another
        program times TARGETS and the pinger the window; checks the bounds."""
        probes = []

        def start_probes():
            # The MULTIPLE comes as the PNG is being made, with the window
            # and TARGETS watched from before.
            probes.append(Pinger(self.desktop, self.program.window))
            probes.append(TargetsTimer(self.desktop))
            probes[1].start()
            self.addCleanup(probes[1].stop)

        self.copy_big_picture(start_probes)
        pinger, timer = probes
        reader = Reader(self.desktop)
        self.addCleanup(reader.close)
        window = reader.new_window()
        props = [reader.atom(f"P{i}") for i in range(pairs)]
        png = reader.atom("image/png")
        window.change_property(reader.atom("PAIRS"), reader.atom("ATOM_PAIR"), 32,
                               [a for prop in props for a in (png, prop)])
        started = time.monotonic()
        window.convert_selection(reader.atom("CLIPBOARD"), reader.atom("MULTIPLE"), reader.atom("PAIRS"),
                                 X.CurrentTime)
        reader.x.flush()
        deadline = time.monotonic() + 60
        notify = None
        while notify is None:
            try:
                e = reader.next_event(deadline)
            except AssertionError:
                break
            if e.type == X.SelectionNotify:
                notify = e
        answered = time.monotonic() - started
        served = []
        if notify is not None and notify.property != X.NONE:
            reply = window.get_full_property(reader.atom("PAIRS"), X.AnyPropertyType)
            pairs_back = list(reply.value) if reply else []
            served = [pairs_back[i + 1] for i in range(0, len(pairs_back), 2) if pairs_back[i + 1] != X.NONE]
        self.findings.check(notify is not None and notify.property != X.NONE,
                            "the MULTIPLE was not answered within 60 s" if notify is None else "the MULTIPLE was refused")
        # One of the copies served, read to its end, is the picture.
        if served:
            got = self.read_served(reader, window, served[0])
            self.findings.check(got is not None and png_size(got) == PICTURE_SIZE,
                                f"the first copy served is not the picture: {got and got[:16]!r}")
        longest, detail = stall(pinger)
        answers, targets_longest, targets = timer.stop()
        self.findings.check(len(served) <= PER_PROGRAM,
                            f"{len(served)} of the {pairs} pairs were served, more than {PER_PROGRAM} to one program")
        self.findings.check(targets_longest <= STALL_BOUND,
                            f"TARGETS took up to {targets_longest * 1000:.0f} ms meanwhile ({answers} answers)")
        self.findings.check("MULTIPLE" in targets, f"TARGETS does not list MULTIPLE: {targets}")
        self.findings.check(longest <= STALL_BOUND, f"the window stalled {longest * 1000:.0f} ms: {detail}")
        self.program.assert_running()
        self.finish(f"{len(served)} of {pairs} pairs served, the MULTIPLE answered in {answered:.2f} s, "
                    f"TARGETS up to {targets_longest * 1000:.0f} ms, the window's longest stall "
                    f"{longest * 1000:.0f} ms")

    def read_served(self, reader, window, prop):
        """The bytes of one pair of a MULTIPLE, in chunks or in one property."""
        reply = window.get_property(prop, X.AnyPropertyType, 0, 1 << 28, delete=True)
        reader.x.flush()
        if reply is None:
            return None
        if reply.property_type != reader.atom("INCR"):
            return bytes(reply.value)
        data = b""
        deadline = time.monotonic() + 20
        while True:
            try:
                e = reader.next_event(deadline)
            except AssertionError:  # the transfer stopped
                return None
            if e.type == X.PropertyNotify and e.atom == prop and e.state == X.PropertyNewValue:
                chunk = bytes(window.get_property(prop, X.AnyPropertyType, 0, 1 << 28, delete=True).value)
                reader.x.flush()
                if not chunk:
                    return data
                data += chunk

    def test_multiple_of_200_pictures(self):
        self.multiple(200)

    def test_multiple_of_1000_pictures(self):
        self.multiple(1000)

    def test_one_program_with_16_windows_cannot_take_every_transfer(self):
        self.copy_large_text()
        pinger = Pinger(self.desktop, self.program.window)
        hog = Reader(self.desktop)
        self.addCleanup(hog.close)
        windows = [hog.new_window() for _ in range(16)]
        for window in windows:
            for i in range(4):
                hog.request(window, "UTF8_STRING", f"H{i}")
        served = refused = 0
        deadline = time.monotonic() + TIMEOUT
        while served + refused < 64:
            e = hog.next_event(deadline)
            if e.type == X.SelectionNotify:
                refused += e.property == X.NONE
                served += e.property != X.NONE
        # The hog reads none of its chunks; another program must still be served.
        other = Reader(self.desktop)
        self.addCleanup(other.close)
        try:
            data = other.read([(other.new_window(), "UTF8_STRING", "P")], timeout=30)["P"][0]
        except AssertionError as e:
            data = f"no answer: {e}"
        longest, detail = stall(pinger)
        self.findings.check(served <= PER_PROGRAM,
                            f"one program got {served} transfers at once, more than {PER_PROGRAM}")
        self.findings.check(data == LARGE_TEXT.encode(), "another program was not served: "
                            + ("refused" if data is None else data if isinstance(data, str) else f"{len(data)} bytes"))
        self.findings.check(longest <= STALL_BOUND, f"the window stalled {longest * 1000:.0f} ms: {detail}")
        self.program.assert_running()
        self.finish(f"the program of 16 windows got {served} of 64 transfers")

    def stale_requests(self, copy, target):
        """Requests timed before the Copy are refused; those at CurrentTime served."""
        copy()
        reader = Reader(self.desktop)
        self.addCleanup(reader.close)
        stale = self.stale_time
        fresh = reader.new_window()
        for name in ("TARGETS", target):
            fresh.convert_selection(reader.atom("CLIPBOARD"), reader.atom(name), reader.atom("S"), stale)
            reader.x.flush()
            deadline = time.monotonic() + TIMEOUT
            while True:
                e = reader.next_event(deadline)
                if e.type == X.SelectionNotify:
                    break
            self.findings.check(e.property == X.NONE,
                                f"{name} asked with a time {self.before_copy_ms} ms before the Copy was served")
            if e.property != X.NONE:
                fresh.delete_property(e.property)
        served = reader.read([(reader.new_window(), target, "C")], timeout=60)["C"][0]
        self.findings.check(served is not None, f"{target} asked at CurrentTime was refused")
        self.program.assert_running()
        self.finish("stale requests served")

    def note_time_before_copy(self):
        clock = Reader(self.desktop)
        self.addCleanup(clock.close)
        window = clock.new_window()
        self.stale_time = server_time(clock, window)
        # The Copy comes later on the server's clock, which counts milliseconds.
        poll(lambda: server_time(clock, window) > self.stale_time + 1, what="the server's clock to move on")
        self.before_copy_ms = 2

    def test_requests_timed_before_the_copy_of_large_text_are_refused(self):
        def copy():
            self.start()
            self.key("ctrl+c")
            self.desktop.wait_for_new_owner(None, what="the program's first Copy")
            xclip = self.desktop.xclip_own(LARGE_TEXT.encode())
            self.key("Tab", "ctrl+v")
            self.note_time_before_copy()
            self.key("ctrl+a", "ctrl+c")
            poll(lambda: xclip.poll() is not None, what="the program to copy the text")
        self.stale_requests(copy, "UTF8_STRING")

    def test_requests_timed_before_the_copy_of_a_picture_are_refused(self):
        def copy():
            self.start()
            self.key("Tab", "Tab", "alt+p")
            self.program.wait_for_popup()
            self.key("Return")
            self.note_time_before_copy()
            self.key("ctrl+c")
            self.desktop.wait_for_new_owner(None, what="the program to copy the picture")
        self.stale_requests(copy, "image/png")


if __name__ == "__main__":
    unittest.main()
