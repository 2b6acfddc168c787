"""200 readers on native Wayland (weston) that ask for what the program
copied and never read: the program's writers are bounded (64 transfers in
all, as on X11), so its threads and descriptors stay bounded, the window
keeps answering, and it still takes the user's commands."""

import os
import subprocess
import time
import unittest

from harness import WAYLAND
from hostile import HostileCases, HostileOwner
from peers import TEXT, WlClipboard
from responsiveness import descriptors, threads, window_stall

READERS = 200
ALL_PROGRAMS = 64
# Threads and descriptors the program may have besides one per transfer.
SLACK = 4
# Larger than a widened pipe (1 MiB): a writer to a reader that never reads stops.
TEXT_SIZE = 3 * 1024 * 1024
WATCH = 4.0


class HostileReadersOnWaylandTest(HostileCases):

    desktop_kind = WAYLAND

    def test_200_readers_that_never_read(self):
        self.start()
        self.focused = "Text1"
        self.copy_focused_box(TEXT)  # the first Copy makes Paste available
        data = b"".join(("第%d行 never read\n" % i).encode() for i in range(TEXT_SIZE // 20))
        self.own_with(WlClipboard(), TEXT, data)
        self.focus_box("Text2")
        self.key("ctrl+v")
        self.copy_focused_box(TEXT)
        pid = self.program.process.pid
        threads_before, descriptors_before = threads(pid), descriptors(pid)
        probe = window_stall(self, self.desktop, self.program)
        entered = self.program.keyboard_enters()
        reader = self.desktop.spawn([os.environ["MENUDESIGN_WAYLAND_PEER"], "stall", str(READERS),
                                     "text/plain;charset=utf-8"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(reader.stdout.readline().split(), [b"asked", str(READERS).encode()])
        self.keyboard_back(entered, HostileOwner)
        most_threads, most_descriptors = threads_before, descriptors_before
        deadline = time.monotonic() + WATCH
        while time.monotonic() < deadline and self.program.process.poll() is None:
            most_threads = max(most_threads, threads(pid))
            most_descriptors = max(most_descriptors, descriptors(pid))
            time.sleep(0.05)
        reader.stdin.write(b"status\n")
        reader.stdin.flush()
        pipes = reader.stdout.readline().decode().strip()
        self.check_stall(probe)
        if self.check_alive():
            self.findings.check(most_threads <= threads_before + ALL_PROGRAMS + SLACK,
                                f"{most_threads - threads_before} threads more for {READERS} readers, "
                                f"more than the {ALL_PROGRAMS} transfers allowed")
            self.findings.check(most_descriptors <= descriptors_before + ALL_PROGRAMS + SLACK,
                                f"{most_descriptors - descriptors_before} descriptors more for {READERS} readers")
            # The window still takes commands: a Copy puts the text on the
            # clipboard again. (Reading it back would wait for a free
            # transfer: the readers hold them all.)
            self.copy_focused_box(TEXT)
        self.kind = TEXT
        self.finish(f"{READERS}_readers", f"{most_threads - threads_before} more threads, "
                    f"{most_descriptors - descriptors_before} more descriptors; the readers' {pipes}")


if __name__ == "__main__":
    unittest.main()
