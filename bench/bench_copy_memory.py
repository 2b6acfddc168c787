#!/usr/bin/python3
"""Copy's extra peak memory in the running program: a 6000x4000 picture
inserted into Picture1, then Copy and another program reading it as
image/png.

Ours: the program on an Xvfb of the benchmark's own, started afresh for
every round, with a photo-like or screenshot-like JPEG inserted into
Picture1 (Tab, Tab, Alt+P, Return). Once the whole picture is decoded and
the process has used no CPU time for SETTLE_S, its peak RSS is lowered to
its present RSS (5 into /proc/PID/clear_refs); then Ctrl+C, `xclip -o -t
image/png` reads the picture to its end, and once the process has settled
again the figure is how far its VmHWM rose above the RSS at the reset.

Anchor: the picture's own pixels, width x height x 4 bytes, a fixed size;
each round's ratio is ours against it, and the figure is their median.

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_COPY_MEMORY_RUNS
(rounds, default 5).
"""

import os
import struct
import subprocess
import sys

from Xlib import X

import paired
import xsession
from xsession import log

GOAL = 0.80
SETTLE_S = 0.3
WIDTH, HEIGHT = 6000, 4000
# Insert's first item reads this file from E:\VB.


def copy_growth_mb(session, binary, env, received):
    """One round: the program's VmHWM growth in MB from Copy until xclip has read the PNG."""
    program, window = xsession.start_program(session, binary, env)
    try:
        xsession.open_insert_1(session)
        session.press("Return")
        session.quiet(window.id, 0.2, 60.0)
        xsession.wait_settled(session, program.pid, SETTLE_S)
        xsession.reset_peak(program.pid)
        base_kb = xsession.status_kb(program.pid, "VmRSS")
        before = session.take_clipboard()
        session.press("Control_L", "c")
        session.wait_owner(lambda o: o != before and o not in (X.NONE, 0))
        with open(received, "wb") as out:
            reader = subprocess.Popen(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], env=env,
                                      stdout=out, stderr=subprocess.DEVNULL)
            while reader.poll() is None:
                session.pump(0.01)
        with open(received, "rb") as f:
            head = f.read(24)
        if (reader.returncode != 0 or head[:8] != b"\x89PNG\r\n\x1a\n"
                or struct.unpack(">II", head[16:24]) != (WIDTH, HEIGHT)):
            raise RuntimeError("xclip did not read a %dx%d PNG (status %d)" % (WIDTH, HEIGHT, reader.returncode))
        xsession.wait_settled(session, program.pid, SETTLE_S)
        if program.poll() is not None:
            raise RuntimeError("the program ended during Copy")
        peak_kb = xsession.status_kb(program.pid, "VmHWM")
        log("  reset at %.1f MB RSS, peak %.1f MB, PNG %.1f MB" % (
            base_kb * 1024 / 1e6, peak_kb * 1024 / 1e6, os.path.getsize(received) / 1e6))
        return (peak_kb - base_kb) * 1024 / 1e6
    finally:
        xsession.stop(program)


def main():
    binary, bench_dir = xsession.paths()
    if not binary:
        return 2
    runs = int(os.environ.get("BENCH_COPY_MEMORY_RUNS", "5"))
    maker = os.path.join(bench_dir, "anchor_jpeg_decode")
    pixels_mb = WIDTH * HEIGHT * 4 / 1e6
    with xsession.program_desktop() as desktop:
        session, env, path = desktop.session, desktop.env, desktop.insert_1
        received = os.path.join(desktop.drive, "received.png")
        for kind in ("photo", "screenshot"):
            subprocess.run([maker, "--make", path, str(WIDTH), str(HEIGHT), kind], check=True,
                           stderr=subprocess.DEVNULL)
            log("bench_copy_memory: %s %dx%d JPEG of %.1f MB" % (kind, WIDTH, HEIGHT, os.path.getsize(path) / 1e6))
            ours = [copy_growth_mb(session, binary, env, received) for _ in range(runs)]
            print(paired.line("Copy of a %s %dx%d in the running program until xclip has read image/png, peak RSS"
                              " growth, VmHWM (anchor: its pixels, w x h x 4)" % (kind, WIDTH, HEIGHT), "MB",
                              ours, [pixels_mb] * len(ours), GOAL), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
