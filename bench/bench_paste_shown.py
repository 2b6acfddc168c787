#!/usr/bin/python3
"""Paste of a picture into a picture box: from another program (xclip) and
from the other box, from the Ctrl+V key to the picture shown, and the
longest the window could not respond meanwhile.

Ours: the program, started afresh for every round on an Xvfb of the
benchmark's own. Text1's text is copied first, so that Paste can be chosen.
From another program: xclip then owns the clipboard with a PNG as image/png,
Picture1 has the focus, and Ctrl+V goes through XTEST. Between the boxes:
the PNG is inserted into Picture1 and decoded whole, Ctrl+C copies it, Tab
moves to Picture2 and Ctrl+V pastes it. (Also reported: the stall of a Copy
made as soon as an inserted picture shows, before it is decoded whole.)
The clock starts just before Ctrl+V
and stops at the damage report after which the box's pixels, read back from
the X server, are no longer those it showed before; those must be the
picture's pixels once it is decoded whole. Meanwhile _NET_WM_PING goes to
the window every 4 ms (Qt answers it on the GUI thread); the longest wait
for an answer, until the program has settled after decoding the whole
picture, is the stall.

Anchor of the paste from another program: xclip's transfer of the same
bytes (`xclip -o -t image/png` to its end, timed as a process), plus the
floor of decoding only the box's part of them (anchor_corner_decode, libpng
making the rows the box needs, timed by itself). The stall's anchor is a
fixed 16 ms, one frame.

Rounds alternate which goes first; each figure is the median of the rounds'
ratios. Sizes: 6000x4000 and 12000x8000 photo-like PNGs.

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_PASTE_RUNS
(rounds, default 7; the larger size takes fewer).
"""

import os
import subprocess
import sys
import time

from Xlib import X

import paired
import pictures
import xsession
from xsession import log

GOAL = 1.2
GOAL_STALL_MS = 16.0
# Picture2 stands this far right of Picture1: (3000 - 120) twips.
PICTURE2_OFFSET = 192


def with_paste_offered(session, program):
    """Copies Text1's text, so that Paste can be chosen."""
    emptied = session.wait_settled_owner()
    session.press("Control_L", "a")
    session.press("Control_L", "c")
    session.wait_owner(lambda owner: owner not in (emptied, 0))


def xclip_owning(session, env, path):
    before = session.owner()
    owner = subprocess.Popen(["xclip", "-i", "-quiet", "-selection", "clipboard", "-t", "image/png", path],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.wait_owner(lambda o: o != before and o != 0)
    return owner


def paste_from_xclip(session, binary, env, box, path):
    """One fresh program's Paste from xclip: (ms to shown, longest stall ms)."""
    program, window = xsession.start_program(session, binary, env)
    owner = None
    try:
        with_paste_offered(session, program)
        session.press("Tab")
        session.press("Tab")
        session.quiet(window.id, 0.2, 10.0)
        owner = xclip_owning(session, env, path)
        watch = pictures.ShownWatch(session, program, window, box)
        started = time.monotonic()
        session.press("Control_L", "v")
        shown, first, _ = watch.wait(120.0)
        pictures.wait_settled_pinging(session, program.pid)
        stall = watch.pinger.stop()
        if first != session.grab(window, box):
            raise RuntimeError("the pasted picture was first shown otherwise than whole")
        return (shown - started) * 1000.0, stall
    finally:
        session.pinger = None
        xsession.stop(program)
        if owner:
            xsession.stop(owner)


def paste_between_boxes(session, binary, env, box):
    """One fresh program's Copy of the inserted picture in Picture1 and Paste into Picture2:
    (ms from Ctrl+V to shown, longest stall ms from Ctrl+C on)."""
    program, window = xsession.start_program(session, binary, env)
    second = (box[0] + PICTURE2_OFFSET, box[1], box[2], box[3])
    try:
        with_paste_offered(session, program)
        xsession.open_insert_1(session)
        session.press("Return")
        session.quiet(window.id, 0.3, 60.0)
        pictures.wait_settled_pinging(session, program.pid)
        watch = pictures.ShownWatch(session, program, window, second)
        before = session.take_clipboard()
        session.press("Control_L", "c")
        session.wait_owner(lambda o: o != before and o != 0)
        session.press("Tab")
        started = time.monotonic()
        session.press("Control_L", "v")
        shown, first, _ = watch.wait(120.0)
        pictures.wait_settled_pinging(session, program.pid)
        stall = watch.pinger.stop()
        if first != session.grab(window, second):
            raise RuntimeError("the pasted picture was first shown otherwise than whole")
        return (shown - started) * 1000.0, stall
    finally:
        session.pinger = None
        xsession.stop(program)


def copy_after_insert(session, binary, env, box):
    """One fresh program's Copy as soon as the inserted picture is shown, while the rest of it
    is still being decoded: the longest stall ms from Return to the program settled."""
    program, window = xsession.start_program(session, binary, env)
    try:
        xsession.open_insert_1(session)
        session.quiet(window.id, 0.2, 10.0)
        watch = pictures.ShownWatch(session, program, window, box)
        session.press("Return")
        watch.wait(120.0)
        before = session.take_clipboard()
        session.press("Control_L", "c")
        session.wait_owner(lambda o: o != before and o != 0, timeout=120.0)
        pictures.wait_settled_pinging(session, program.pid)
        return watch.pinger.stop()
    finally:
        session.pinger = None
        xsession.stop(program)


def anchor_once(session, env, box, path, bench_dir):
    """xclip's transfer of the PNG plus the decoding of the box's part of it, in ms."""
    owner = xclip_owning(session, env, path)
    try:
        started = time.monotonic()
        subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "image/png"], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        transfer = (time.monotonic() - started) * 1000.0
    finally:
        xsession.stop(owner)
    out = subprocess.run([os.path.join(bench_dir, "anchor_corner_decode"), "png", path, str(box[2]), str(box[3])],
                         capture_output=True, check=True, timeout=120).stdout.split()
    return transfer + float(out[0])


def main():
    binary, bench_dir = xsession.paths()
    if not binary:
        return 2
    runs = int(os.environ.get("BENCH_PASTE_RUNS", "7"))
    made = pictures.Pictures(bench_dir)
    with xsession.program_desktop() as desktop:
        session, env, drive_file = desktop.session, desktop.env, desktop.insert_1
        box = pictures.calibrate(session, binary, env, drive_file)
        for width, height, factor in ((6000, 4000, 1.0), (12000, 8000, 0.5)):
            path = made.path(width, height, "photo.png")
            size = "%dx%d" % (width, height)
            log("bench_paste_shown: PNG %s, %.1f MB" % (size, os.path.getsize(path) / 1e6))
            if os.path.lexists(drive_file):
                os.remove(drive_file)
            os.symlink(path, drive_file)
            rounds = max(3, int(round(runs * factor)))
            shown, anchor, stalls = [], [], []
            for i in range(rounds):
                for which in (("ours", "anchor") if paired.ours_first(i) else ("anchor", "ours")):
                    if which == "ours":
                        ms, stall = paste_from_xclip(session, binary, env, box, path)
                        shown.append(ms)
                        stalls.append(stall)
                    else:
                        anchor.append(anchor_once(session, env, box, path, bench_dir))
            print(paired.line("Paste PNG %s from xclip, Ctrl+V to picture shown (anchor: xclip's transfer of the"
                              " bytes plus libpng making the rows the box needs)" % size, "ms", shown, anchor,
                              GOAL), flush=True)
            print(paired.line("longest GUI stall, Paste PNG %s from xclip until decoded whole (anchor: a fixed"
                              " 16 ms)" % size, "ms", stalls, [GOAL_STALL_MS] * len(stalls), 1.0), flush=True)
            between, stalls = [], []
            for i in range(rounds):
                ms, stall = paste_between_boxes(session, binary, env, box)
                between.append(ms)
                stalls.append(stall)
            log("bench_paste_shown: Ctrl+V to shown in Picture2, ms: %s"
                % " ".join("%.1f" % v for v in between))
            print(paired.line("longest GUI stall, Copy in Picture1 and Paste PNG %s into Picture2 until settled"
                              " (anchor: a fixed 16 ms)" % size, "ms", stalls, [GOAL_STALL_MS] * len(stalls),
                              1.0), flush=True)
            stalls = [copy_after_insert(session, binary, env, box) for _ in range(rounds)]
            print(paired.line("longest GUI stall, Insert PNG %s and Copy as soon as it shows, until settled (anchor:"
                              " a fixed 16 ms; the Copy is the clipboard's)" % size, "ms", stalls,
                              [GOAL_STALL_MS] * len(stalls), None), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
