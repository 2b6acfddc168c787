#!/usr/bin/python3
"""Copy of a text box's text to another program, and the memory a Paste of
it takes, in the running program, 1 to 100 MiB of Chinese text in lines of
4 to 60 characters ended by CR LF, and of English-like ASCII text in lines
of 20 to 100 characters (the most UTF-16 a byte of UTF-8 makes).

Every round starts the program afresh on an Xvfb of the benchmark's own and
fills Text2 as a user would: an `xclip -i` owner offers the text, Tab moves
to Text2, Ctrl+V pastes it. For the paste's memory, the program's peak RSS
is lowered to its present RSS just before Ctrl+V (5 into
/proc/PID/clear_refs); once the program has used no CPU time for SETTLE_S,
the figure is how far its VmHWM rose, against the text's UTF-8 size.

Then Ctrl+A selects it all, the benchmark takes the clipboard itself, and the
clock starts just before Ctrl+C goes through XTEST: it runs until the program
owns the clipboard (polled every half millisecond) and an `xclip -o` started
at that moment has read every byte, which must be the text's UTF-8.

Anchor: the same bytes served by an `xclip -i` owner, timed from starting
`xclip -o` until it has read them; the least a reader of that many bytes
waits for another program that has them ready.

CPU time beside wall time: ours is the program's (every thread, from
/proc/PID/task/*/schedstat) and xclip -o's; the anchor's is the xclip owner's
and xclip -o's.

Rounds alternate which goes first; each figure is the median of the rounds'
ratios. On a shared machine about one round in five of ours takes twice as
long as the rest, and some of the anchor's do too: with 7 rounds the median
could fall on such rounds by chance, so there are 15.

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_TEXT_RUNS (rounds
for 1 and 10 MiB, default 15; 100 MiB takes half as many, at least 3),
BENCH_TEXT_SIZES (MiB, default 1,10,100), BENCH_TEXT_KINDS (default
chinese,ascii).
"""

import os
import random
import select
import statistics
import subprocess
import sys
import time

from Xlib import X

import paired
import xsession

COPY_GOAL = 1.5
PASTE_MEMORY_GOAL = 3.0
SETTLE_S = 0.3
SIZES_MIB = tuple(int(s) for s in os.environ.get("BENCH_TEXT_SIZES", "1,10,100").split(","))
KINDS = tuple(os.environ.get("BENCH_TEXT_KINDS", "chinese,ascii").split(","))


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def chinese_text(size):
    """Lines of 4 to 60 common Chinese characters with some full-width and
    ASCII punctuation, each ended by CR LF, cut to `size` bytes of UTF-8."""
    rng = random.Random(2024)
    pool = []
    for _ in range(4096):
        chars = []
        for _ in range(rng.randrange(4, 61)):
            pick = rng.randrange(40)
            chars.append("，" if pick == 0 else " " if pick == 1 else chr(0x4E00 + rng.randrange(0x5000)))
        pool.append(("".join(chars) + "\r\n").encode())
    out = bytearray()
    while len(out) < size:
        out += pool[rng.randrange(len(pool))]
    # A cut inside a character ends the text with dots instead.
    text = bytes(out[:size]).decode("utf-8", "ignore").encode()
    return text + b"." * (size - len(text))


def ascii_text(size):
    """Lines of 20 to 100 characters of lowercase words and some
    punctuation, each ended by CR LF, cut to `size` bytes."""
    rng = random.Random(2025)
    words = ["".join(chr(0x61 + rng.randrange(26)) for _ in range(rng.randrange(1, 11))) for _ in range(2000)]
    pool = []
    for _ in range(4096):
        target = rng.randrange(20, 101)
        line = ""
        while len(line) < target:
            line += words[rng.randrange(len(words))] + (", " if rng.randrange(12) == 0 else " ")
        pool.append((line[:target].rstrip() + ".\r\n").encode())
    out = bytearray()
    while len(out) < size:
        out += pool[rng.randrange(len(pool))]
    return bytes(out[:size])


TEXTS = {"chinese": ("Chinese", chinese_text), "ascii": ("ASCII", ascii_text)}


def cpu_ns(pid):
    """CPU time of every thread of `pid` so far, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:
            pass
    return total


def read_clipboard(env, path):
    """Runs xclip -o into `path`; returns its wall and CPU time in ms."""
    started = time.monotonic()
    with open(path, "wb") as out:
        reader = subprocess.Popen(["xclip", "-o", "-selection", "clipboard"], env=env, stdout=out,
                                  stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(reader.pid, 0)
    wall = (time.monotonic() - started) * 1000.0
    reader.returncode = os.waitstatus_to_exitcode(status)
    if reader.returncode != 0:
        raise RuntimeError("xclip -o failed with status %d" % reader.returncode)
    return wall, (usage.ru_utime + usage.ru_stime) * 1000.0


def start_owner(session, env, path):
    """An xclip -i owner of the file's bytes, once it owns the clipboard."""
    before = session.take_clipboard()
    owner = subprocess.Popen(["xclip", "-i", "-quiet", "-selection", "clipboard", path], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.wait_owner(lambda o: o not in (before, X.NONE, 0))
    return owner


def wait_new_owner(session, before, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        owner = session.owner()
        if owner not in (before, X.NONE, 0):
            return owner
        select.select([session.dpy.fileno()], [], [], 0.0005)
        while session.dpy.pending_events():
            session.handle(session.dpy.next_event())
    raise RuntimeError("the program did not take the clipboard")


def same_file(path, expected):
    with open(path, "rb") as f:
        return f.read() == expected


def ours_once(desktop, binary, text_path, text, received):
    """One round with a fresh program: the paste's peak growth in MB, and
    Copy's wall and CPU ms."""
    session, env = desktop.session, desktop.env
    program, window = xsession.start_program(session, binary, env)
    owner = None
    try:
        # Paste is offered after the first Copy: Text1's own text first.
        before = session.take_clipboard()
        session.press("Control_L", "a")
        session.press("Control_L", "c")
        wait_new_owner(session, before)
        owner = start_owner(session, env, text_path)
        session.press("Tab")
        xsession.wait_settled(session, program.pid, SETTLE_S)
        xsession.reset_peak(program.pid)
        base_kb = xsession.status_kb(program.pid, "VmRSS")
        session.press("Control_L", "v")
        xsession.wait_settled(session, program.pid, SETTLE_S, timeout=120.0)
        paste_mb = (xsession.status_kb(program.pid, "VmHWM") - base_kb) * 1024 / 1e6
        xsession.stop(owner)
        owner = None
        session.press("Control_L", "a")
        xsession.wait_settled(session, program.pid, SETTLE_S)
        before = session.take_clipboard()
        cpu_before = cpu_ns(program.pid)
        started = time.monotonic()
        session.press("Control_L", "c")
        wait_new_owner(session, before)
        owned = time.monotonic()
        _, reader_cpu = read_clipboard(env, received)
        wall = (time.monotonic() - started) * 1000.0
        log("  ours: owner after %.1f ms, read in %.1f ms" % ((owned - started) * 1000.0, wall - (owned - started) * 1000.0))
        cpu = (cpu_ns(program.pid) - cpu_before) / 1e6 + reader_cpu
        if program.poll() is not None:
            raise RuntimeError("the program ended")
        if not same_file(received, text):
            raise RuntimeError("xclip -o did not read the pasted text back")
        return paste_mb, wall, cpu
    finally:
        if owner:
            xsession.stop(owner)
        xsession.stop(program)


def anchor_once(desktop, text_path, text, received):
    session, env = desktop.session, desktop.env
    owner = start_owner(session, env, text_path)
    try:
        cpu_before = cpu_ns(owner.pid)
        wall, reader_cpu = read_clipboard(env, received)
        cpu = (cpu_ns(owner.pid) - cpu_before) / 1e6 + reader_cpu
        if not same_file(received, text):
            raise RuntimeError("xclip -o did not read the owner's bytes")
        return wall, cpu
    finally:
        xsession.stop(owner)


def cpu_line(figure, ours, anchor):
    ratios = [o / a for o, a in zip(ours, anchor)]
    log("  cpu ours: %s" % " ".join("%.1f" % v for v in ours))
    log("  cpu anchor: %s" % " ".join("%.1f" % v for v in anchor))
    return "%s, CPU ms | %.1f | %.1f | %.2f | %.2f-%.2f | (reported beside wall time)" % (
        figure, statistics.median(ours), statistics.median(anchor), statistics.median(ratios), min(ratios),
        max(ratios))


def growth_line(figure, unit, ours, anchor):
    """A figure that shows how memory grows with size; the goal is for 100 MiB."""
    ratios = [o / anchor for o in ours]
    log("  ours: %s" % " ".join("%.2f" % v for v in ours))
    return "%s, %s | %.1f | %.1f | %.2f | %.2f-%.2f | (growth with size; the goal is for 100 MiB)" % (
        figure, unit, statistics.median(ours), anchor, statistics.median(ratios), min(ratios), max(ratios))


def main():
    binary, _ = xsession.paths()
    if not binary:
        return 2
    runs = int(os.environ.get("BENCH_TEXT_RUNS", "15"))
    with xsession.program_desktop() as desktop:
        text_path = os.path.join(desktop.drive, "text.txt")
        received = os.path.join(desktop.drive, "received.txt")
        for kind, mib in ((kind, mib) for kind in KINDS for mib in SIZES_MIB):
            name, make_text = TEXTS[kind]
            text = make_text(mib * 1024 * 1024)
            with open(text_path, "wb") as f:
                f.write(text)
            rounds = runs if mib < 100 else max(3, runs // 2)
            log("bench_text_clipboard: %d MiB of %s, %d lines, %d rounds" % (mib, name, text.count(b"\n"), rounds))
            paste, ours_wall, ours_cpu, anchor_wall, anchor_cpu = [], [], [], [], []
            for round_number in range(rounds):
                for turn in range(2):
                    if (turn == 0) == paired.ours_first(round_number):
                        mb, wall, cpu = ours_once(desktop, binary, text_path, text, received)
                        paste.append(mb)
                        ours_wall.append(wall)
                        ours_cpu.append(cpu)
                    else:
                        wall, cpu = anchor_once(desktop, text_path, text, received)
                        anchor_wall.append(wall)
                        anchor_cpu.append(cpu)
            figure = ("Copy of %d MiB of %s text in Text2, from Ctrl+C until xclip -o has it all"
                      " (anchor: xclip -o from an xclip -i owner of the same bytes)" % (mib, name))
            print(paired.line(figure, "wall ms", ours_wall, anchor_wall, COPY_GOAL), flush=True)
            print(cpu_line(figure, ours_cpu, anchor_cpu), flush=True)
            size_mb = len(text) / 1e6
            figure = "Paste of %d MiB of %s text from xclip into Text2, peak RSS growth (anchor: its UTF-8 size)" % (
                mib, name)
            if mib == 100:
                print(paired.line(figure, "MB", paste, [size_mb] * len(paste), PASTE_MEMORY_GOAL), flush=True)
            else:
                print(growth_line(figure, "MB", paste, size_mb), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
