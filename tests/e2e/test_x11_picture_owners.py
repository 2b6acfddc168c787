"""Pasting a picture from another program that is slow to send it: one that
lists its targets at once and sends the picture seconds later (as a program
encoding a large picture on its GUI thread does) is waited for while the
window keeps answering; one that answers nothing is reported as before."""

import select
import subprocess
import sys
import time
import unittest

from harness import ProgramTestCase, X, poll, Xatom, make_png, png_pixels, png_size, protocol, xdisplay
from test_x11_picture_targets import Pinger


def own_slowly(delay):
    """Owns the clipboard with the PNG on stdin; answers TARGETS at once and
    image/png after `delay` seconds. A negative delay answers nothing."""
    payload = sys.stdin.buffer.read()
    d = xdisplay.Display()
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    targets, png = d.intern_atom("TARGETS"), d.intern_atom("image/png")
    window.set_selection_owner(d.intern_atom("CLIPBOARD"), X.CurrentTime)
    d.flush()
    print("ready", flush=True)
    if delay < 0:
        while True:
            time.sleep(60)

    def answer(e, prop):
        e.requestor.send_event(protocol.event.SelectionNotify(
            time=e.time, requestor=e.requestor, selection=e.selection, target=e.target, property=prop))
        d.flush()

    due = []  # (when, request)
    while True:
        now = time.monotonic()
        for when, e in [item for item in due if item[0] <= now]:
            due.remove((when, e))
            e.requestor.change_property(e.property, png, 8, payload)
            answer(e, e.property)
            print("sent", flush=True)
        timeout = min((when for when, _ in due), default=now + 1) - now
        if not d.pending_events():
            select.select([d.fileno()], [], [], max(timeout, 0))
        while d.pending_events():
            e = d.next_event()
            if e.type != X.SelectionRequest:
                continue
            if e.target == targets:
                e.requestor.change_property(e.property, Xatom.ATOM, 32, [targets, png])
                answer(e, e.property)
            elif e.target == png:
                due.append((time.monotonic() + delay, e))
            else:
                answer(e, X.NONE)


class SlowPictureOwnerTest(ProgramTestCase):

    def setUp(self):
        super().setUp()
        self.start()
        self.key("ctrl+c")  # the first Copy makes Paste available
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.key("Tab", "Tab")
        self.picture = make_png(40, 30, lambda x, y: (x * 6, y * 8, 200))

    def own(self, delay):
        previous = self.desktop.clipboard_owner()
        owner = self.desktop.spawn([sys.executable, __file__, "--own-slowly", str(delay)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        owner.stdin.write(self.picture)
        owner.stdin.close()
        self.assertEqual(owner.stdout.readline().strip(), b"ready")
        self.owner_output = owner.stdout
        self.addCleanup(owner.stdout.close)
        return self.desktop.wait_for_new_owner(previous, what="the owner to take the clipboard")

    def test_an_owner_that_sends_the_picture_after_7_s_is_waited_for(self):
        owner = self.own(7.0)
        pinger = Pinger(self.desktop, self.program.window)
        self.key("ctrl+v")
        # The owner sends the picture 7 s after it was asked; the program is
        # given it then, and a Copy after that copies it.
        self.assertEqual(self.owner_output.readline().strip(), b"sent")
        self.key("ctrl+c")
        poll(lambda: self.desktop.clipboard_owner() not in (owner, X.NONE), timeout=20,
             what="the program to copy the pasted picture", describe=self.desktop.describe)
        answered, longest = pinger.longest()
        self.assertEqual(self.program.dialogs(), [])
        # The window answered all along.
        self.assertGreater(answered, 10)
        self.assertLess(longest, 1.0)
        status, data = self.desktop.xclip_read("image/png")
        self.assertEqual(status, 0, "the picture box holds no picture")
        self.assertEqual(png_size(data), (40, 30))
        self.assertEqual(png_pixels(data), png_pixels(self.picture))

    def test_an_owner_that_answers_nothing_is_reported_in_about_5_s(self):
        self.own(-1)
        started = time.monotonic()
        self.key("ctrl+v")
        self.program.wait_for_dialog(timeout=15)
        elapsed = time.monotonic() - started
        self.assertGreater(elapsed, 4.0)
        self.assertLess(elapsed, 8.0)
        self.program.assert_running()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--own-slowly"]:
        own_slowly(float(sys.argv[2]))
    else:
        unittest.main()
