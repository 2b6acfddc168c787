#!/usr/bin/python3
"""Hung clipboard owner: Ctrl+V to the error box, the program against a naive paste.

On one Xvfb, xclip takes the clipboard and is then stopped with SIGSTOP, so
that it never answers a request. The program (Text1's text copied first, so
that Paste can be chosen, then the focus moved to Text2) and the anchor,
anchor_hung_owner, whose Ctrl+V calls QClipboard::image() and then shows a
message box, each get Ctrl+V through XTEST. The time runs from the key
press to the first damage of the first window created after it, the message
box. The anchor is given up on after BENCH_HUNG_ANCHOR_CAP_S seconds
(default 90) and then reported as "> cap".

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_HUNG_RUNS
(runs of each, default 1), BENCH_HUNG_ANCHOR_CAP_S.
"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import paired

from Xlib import X
import xsession
from xsession import log, start_xvfb

GOAL_S = 6.0
OURS_CAP_S = 60.0


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGCONT)
        process.kill()
    process.wait()


def one_run(session, which, command, env, cap):
    session.pump(0)
    program = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE if which == "anchor" else subprocess.DEVNULL)
    owner = None
    try:
        window = session.wait_for(lambda e: e.type == X.MapNotify and e.event == session.root, 20.0,
                                  "window").window
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        session.dpy.sync()
        if which == "ours":
            # The program emptied the clipboard at start-up; Copy of Text1's
            # text lets Paste be chosen.
            emptied = session.wait_settled_owner()
            session.press("Control_L", "a")
            session.press("Control_L", "c")
            session.wait_owner(lambda o: o not in (emptied, 0))
            session.press("Tab")
        before = session.owner()
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"], env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        owner.stdin.write("剪贴板中的文字".encode())
        owner.stdin.close()
        session.wait_owner(lambda o: o != before and o != 0)
        owner.send_signal(signal.SIGSTOP)
        session.pump(0)
        started = time.monotonic()
        session.press("Control_L", "v")
        elapsed = session.first_new_window_damage(started, cap)
        if program.poll() is not None:
            raise RuntimeError("%s ended by itself" % which)
    finally:
        stop(program)
        if owner:
            stop(owner)
    if which == "anchor" and program.stderr:
        for line in program.stderr.read().decode(errors="replace").splitlines():
            if line.startswith("anchor_hung_owner:"):
                log(line)
    session.dpy.sync()
    return elapsed


def main():
    program, bench_dir = xsession.paths()
    if not program:
        return 2
    runs = int(os.environ.get("BENCH_HUNG_RUNS", "1"))
    anchor_cap = float(os.environ.get("BENCH_HUNG_ANCHOR_CAP_S", "90"))
    commands = {"ours": [program], "anchor": [os.path.join(bench_dir, "anchor_hung_owner")]}
    caps = {"ours": OURS_CAP_S, "anchor": anchor_cap}

    server, name = start_xvfb()
    drive = tempfile.TemporaryDirectory(prefix="menudesign-bench-")
    try:
        env = dict(os.environ, DISPLAY=name, QT_QPA_PLATFORM="xcb", MENUDESIGN_DRIVE_E=drive.name)
        session = xsession.Session(name)
        results = {"ours": [], "anchor": []}
        for i in range(runs):
            order = ("ours", "anchor") if paired.ours_first(i) else ("anchor", "ours")
            for which in order:
                elapsed = one_run(session, which, commands[which], env, caps[which])
                results[which].append(elapsed)
                log("run %d %-6s Ctrl+V to message box: %s" % (
                    i, which, "%.3f s" % elapsed if elapsed is not None
                    else "none within %.0f s" % caps[which]))
        # A run that never showed the box counts as longer than any that did.
        def median(values):
            value = statistics.median_low(v if v is not None else float("inf") for v in values)
            return value, value == float("inf")
        ours, ours_capped = median(results["ours"])
        anchor, anchor_capped = median(results["anchor"])
        ours_text = "> %.0f" % OURS_CAP_S if ours_capped else "%.2f" % ours
        anchor_text = "> %.0f" % anchor_cap if anchor_capped else "%.2f" % anchor
        # Per round, an anchor that was given up on counts as its cap, which
        # makes that round's ratio an upper bound.
        ratios = [o / (a if a is not None else anchor_cap)
                  for o, a in zip(results["ours"], results["anchor"]) if o is not None]
        bound = "< " if any(a is None for a in results["anchor"]) else ""
        if ours_capped or not ratios:
            ratio, spread = "n/a", "-"
        else:
            ratio = "%s%.3f" % (bound, statistics.median(ratios))
            spread = "%.3f-%.3f" % (min(ratios), max(ratios))
        met = not ours_capped and ours <= GOAL_S
        print("hung clipboard owner: Ctrl+V to error box (anchor: anchor_hung_owner, a Qt window whose Ctrl+V"
              " calls QClipboard::image()), median s | %s | %s | %s | %s | ours <= %.0f s (%s)"
              % (ours_text, anchor_text, ratio, spread, GOAL_S, "met" if met else "MISSED"))
    finally:
        server.terminate()
        server.wait()
        drive.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
