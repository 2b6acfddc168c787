#!/usr/bin/python3
"""Start-up to first pixels and peak RSS: the program against a bare Qt window.

Both programs are started alternately on one Xvfb that does not reset
between clients. An X client watches the root window for new top-level
windows, puts a DAMAGE object on each as soon as it is created, and takes
the first damage report as the window's first pixels. The time runs from
just before the process is spawned (fork and exec) to the arrival of that
report. Peak RSS is VmHWM from /proc/<pid>/status, read after the window
has painted and the process has had time to settle, just before it is
stopped.

Environment: MENUDESIGN_BINARY (the program), MENUDESIGN_BENCH_DIR (holds
anchor_bare_window), BENCH_STARTUP_RUNS (runs of each, default 15).
"""

import os
import select
import subprocess
import sys
import tempfile
import time

import paired

from Xlib import X, display as xdisplay
from Xlib.ext import damage
import xsession
from xsession import log
from xsession import start_xvfb, stop

# First pixels at least as soon as the bare window; peak memory within 10 %.
PIXELS_GOAL = 1.00
RSS_GOAL = 1.10
SETTLE_S = 0.5
TIMEOUT_S = 20.0


class Watcher:
    """Reports the first damage to any new top-level window."""

    def __init__(self, name):
        self.dpy = xdisplay.Display(name)
        if not self.dpy.has_extension("DAMAGE"):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.dpy.damage_query_version()
        self.root = self.dpy.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.dpy.sync()
        self.damage_event = self.dpy.extension_event.DamageNotify

    def drain(self):
        while self.dpy.pending_events():
            self.dpy.next_event()

    def first_pixels(self, started, deadline):
        """Seconds from started to the first damage; also the first map time."""
        mapped = None
        while True:
            while self.dpy.pending_events():
                event = self.dpy.next_event()
                now = time.monotonic()
                if event.type == X.CreateNotify and event.parent == self.root:
                    event.window.damage_create(damage.DamageReportNonEmpty)
                    self.dpy.flush()
                elif event.type == X.MapNotify and mapped is None:
                    mapped = now - started
                elif event.type == self.damage_event:
                    self.last_area = event.area
                    return now - started, mapped
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise RuntimeError("no window painted within %.0f s" % TIMEOUT_S)
            select.select([self.dpy.fileno()], [], [], remaining)


def one_run(watcher, command, env):
    watcher.drain()
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        pixels, mapped = watcher.first_pixels(started, started + TIMEOUT_S)
        time.sleep(SETTLE_S)
        if process.poll() is not None:
            raise RuntimeError("%s ended by itself" % command[0])
        rss = xsession.status_kb(process.pid, "VmHWM") / 1024.0
    finally:
        stop(process)
    watcher.dpy.sync()
    return pixels * 1000.0, (mapped or 0.0) * 1000.0, rss


def main():
    program, bench_dir = xsession.paths()
    if not program:
        return 2
    runs = int(os.environ.get("BENCH_STARTUP_RUNS", "15"))
    commands = {"ours": [program], "anchor": [os.path.join(bench_dir, "anchor_bare_window")]}

    server, name = start_xvfb()
    drive = tempfile.TemporaryDirectory(prefix="menudesign-bench-")
    try:
        env = dict(os.environ, DISPLAY=name, QT_QPA_PLATFORM="xcb",
                   MENUDESIGN_DRIVE_E=drive.name)
        watcher = Watcher(name)
        results = {"ours": [], "anchor": []}
        # One unrecorded run of each fills the file cache.
        for which in ("ours", "anchor"):
            one_run(watcher, commands[which], env)
        for i in range(runs):
            order = ("ours", "anchor") if paired.ours_first(i) else ("anchor", "ours")
            for which in order:
                pixels, mapped, rss = one_run(watcher, commands[which], env)
                results[which].append((pixels, rss))
                area = watcher.last_area
                log("run %2d %-6s first pixels %7.1f ms (mapped %7.1f ms, damage %dx%d+%d+%d),"
                    " VmHWM %6.1f MiB" % (i, which, pixels, mapped, area.width, area.height,
                                          area.x, area.y, rss))
        print(paired.line("start-up to first pixels from spawn (anchor: bench/anchor_bare_window, a bare Qt"
                          " window with the same widgets)", "ms",
                          [v[0] for v in results["ours"]], [v[0] for v in results["anchor"]], PIXELS_GOAL))
        print(paired.line("start-up peak RSS, VmHWM (anchor: the same bare Qt window)", "MiB",
                          [v[1] for v in results["ours"]], [v[1] for v in results["anchor"]], RSS_GOAL))
    finally:
        server.terminate()
        server.wait()
        drive.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
