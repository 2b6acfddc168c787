#!/usr/bin/python3
"""Insert of a large JPEG into Picture1, from the Return key to the picture shown.

Ours: the program on an Xvfb of the benchmark's own, Picture1 focused and its
Insert menu open (Tab, Tab, Alt+P), the first item chosen with Return. The
clock starts just before the Return key goes through XTEST and stops at the
last damage report on the program's window before it has been quiet for
QUIET_S (taken from XDamage, raw rectangles, on the top-level window).
The program starts afresh for every round, so each Insert is a first one.

Anchor: anchor_jpeg_decode reading the same file into memory and decoding it
whole with libjpeg-turbo into one BGRA buffer, the least any program that
decodes the whole picture before showing it has to do (its own timing, so
process start-up does not count against it).

Rounds alternate which goes first; the figure is the median of the rounds'
ratios. Sizes: 6000x4000 and 8000x6000 photo-like JPEGs (quality 90).

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_INSERT_RUNS
(rounds, default 7).
"""

import os
import subprocess
import sys
import time

import paired
import xsession

GOAL = 0.30
QUIET_S = 0.5
SIZES = ((6000, 4000), (8000, 6000))
# Insert's first item reads this file from E:\VB.


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def ours_once(session, binary, env):
    program, window = xsession.start_program(session, binary, env)
    try:
        xsession.open_insert_1(session)
        session.quiet(window.id, 0.2, 10.0)
        started = time.monotonic()
        session.press("Return")
        last = session.quiet(window.id, QUIET_S, 60.0)
        if program.poll() is not None:
            raise RuntimeError("the program ended during Insert")
        if last is None:
            raise RuntimeError("the window did not change after Return")
        return (last - started) * 1000.0
    finally:
        xsession.stop(program)


def anchor_once(decoder, path):
    result = subprocess.run([decoder, path], capture_output=True, check=True, timeout=60)
    return float(result.stdout.decode().strip())


def main():
    binary, bench_dir = xsession.paths()
    if not binary:
        return 2
    runs = int(os.environ.get("BENCH_INSERT_RUNS", "7"))
    decoder = os.path.join(bench_dir, "anchor_jpeg_decode")
    with xsession.program_desktop() as desktop:
        session, env, path = desktop.session, desktop.env, desktop.insert_1
        for width, height in SIZES:
            subprocess.run([decoder, "--make", path, str(width), str(height), "photo"], check=True,
                           stderr=subprocess.DEVNULL)
            log("bench_insert_shown: %dx%d JPEG of %.1f MB" % (width, height, os.path.getsize(path) / 1e6))
            anchor_once(decoder, path)  # fills the file cache
            ours, anchor = [], []
            for i in range(runs):
                for which in (("ours", "anchor") if paired.ours_first(i) else ("anchor", "ours")):
                    if which == "ours":
                        ours.append(ours_once(session, binary, env))
                    else:
                        anchor.append(anchor_once(decoder, path))
            print(paired.line("Insert %dx%d JPEG, Return to picture shown (anchor: libjpeg-turbo decoding the"
                              " whole file)" % (width, height), "ms", ours, anchor, GOAL), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
