#!/usr/bin/python3
"""Other kinds of programs reading a copied 6000x4000 picture, and how long the
program's window stalls meanwhile.

Peers: a Qt program asking the usual Qt way (peer_qt_image: QClipboard::image(),
which asks for application/x-qt-image first) and a GTK program
(Gtk.Clipboard.wait_for_image). Each figure is the peer's time from its own
start to having the picture.

Ours: the program on an Xvfb of the benchmark's own with a photo-like or
screenshot-like JPEG inserted into Picture1; each round presses Ctrl+C and
starts the peer as soon as the program owns the clipboard. Meanwhile this
client sends the window _NET_WM_PING every 4 ms, which Qt answers on the
GUI thread, and the longest wait for an answer is the stall.

The GTK peer pins the GDK and GTK versions it is written for, so that it
runs where GTK 4's typelibs are installed too.

Anchor: `xclip -i` serving ImageMagick's PNG of the same picture as image/png
(made beforehand), read by the same peer, once xclip owns the clipboard.

Rounds alternate which goes first; each figure is the median of the rounds'
ratios. Every figure is measured on all CPUs and again with the X server, the
program, the peers and xclip all on CPUs 0 and 1; BENCH_PEERS_CPUS (e.g. 0,1
or 0-3) measures on those CPUs only instead.

Environment: MENUDESIGN_BINARY, MENUDESIGN_BENCH_DIR, BENCH_PEERS_RUNS
(rounds, default 5), BENCH_PEERS_CPUS.
"""

import os
import subprocess
import sys
import time

from Xlib import X

import paired
import xsession
from xsession import log

GOAL = 2.0
GOAL_STALL_MS = 16.0
TWO_CPUS = "0,1"

GTK_PEER = r"""
import sys, time
started = time.monotonic()
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
image = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_image()
if image is None:
    sys.exit(1)
print("%.3f %dx%d" % ((time.monotonic() - started) * 1000.0, image.get_width(), image.get_height()))
"""


def with_cpus(command, cpus):
    return ["taskset", "-c", cpus] + command if cpus else command


def read_with_peer(session, peer, env, window=None):
    """Runs the peer to the end; returns its ms and, with the program's window, the longest
    wait in ms for its GUI thread to answer _NET_WM_PING meanwhile."""
    pinger = xsession.Pinger(session, window) if window else None
    process = subprocess.Popen(peer, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    while process.poll() is None:
        session.pump(0.005)
    longest = pinger.stop() if pinger else 0.0
    output = process.stdout.read().decode().split()
    if process.returncode != 0 or len(output) != 2 or output[1] != "6000x4000":
        raise RuntimeError("the peer did not get the picture (status %d, %r): %s" % (
            process.returncode, output, process.stderr.read().decode(errors="replace")[-2000:]))
    process.stderr.close()
    return float(output[0]), longest


def measure(binary, bench_dir, runs, cpus):
    """Prints the table lines of every peer and picture with everything on `cpus` (None: all CPUs)."""
    where = "all CPUs" if not cpus else "2 CPUs" if cpus == TWO_CPUS else "CPUs %s" % cpus
    maker = os.path.join(bench_dir, "anchor_jpeg_decode")
    peers = {"Qt peer QClipboard::image()": with_cpus([os.path.join(bench_dir, "peer_qt_image")], cpus),
             "GTK peer wait_for_image": with_cpus(["/usr/bin/python3", "-c", GTK_PEER], cpus)}
    started = time.monotonic()
    with xsession.program_desktop(cpus) as desktop:
        session, env, path = desktop.session, desktop.env, desktop.insert_1
        anchor_png = os.path.join(desktop.drive, "anchor.png")
        for kind in ("photo", "screenshot"):
            subprocess.run([maker, "--make", path, "6000", "4000", kind], check=True, stderr=subprocess.DEVNULL)
            subprocess.run(["convert", path, anchor_png], check=True)
            log("bench_peers: %s 6000x4000, ImageMagick's PNG %.1f MB" % (kind, os.path.getsize(anchor_png) / 1e6))
            program, window = xsession.start_program(session, binary, env, cpus)
            try:
                xsession.open_insert_1(session)
                session.press("Return")
                session.quiet(window.id, 0.5, 60.0)
                for peer_name, peer in peers.items():
                    ours, anchor, stalls = [], [], []
                    for i in range(runs):
                        for which in (("ours", "anchor") if paired.ours_first(i) else ("anchor", "ours")):
                            if which == "ours":
                                before = session.take_clipboard()
                                session.press("Control_L", "c")
                                session.wait_owner(lambda o: o != before and o not in (X.NONE, 0))
                                ms, stall = read_with_peer(session, peer, env, window)
                                ours.append(ms)
                                stalls.append(stall)
                            else:
                                before = session.owner()
                                owner = subprocess.Popen(
                                    with_cpus(["xclip", "-i", "-quiet", "-loops", "1", "-selection", "clipboard",
                                               "-t", "image/png", anchor_png], cpus),
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                                session.wait_owner(lambda o: o != before and o not in (X.NONE, 0))
                                ms, _ = read_with_peer(session, peer, env)
                                anchor.append(ms)
                                try:
                                    owner.wait(timeout=10)
                                except subprocess.TimeoutExpired:
                                    xsession.stop(owner)
                    print(paired.line("%s reads the %s 6000x4000 after Copy, %s (anchor: the same peer reading"
                                      " xclip serving ImageMagick's PNG)" % (peer_name, kind, where), "ms",
                                      ours, anchor, GOAL), flush=True)
                    print(paired.line("longest GUI stall while the %s reads the %s, %s (anchor: a fixed 16 ms)"
                                      % (peer_name, kind, where), "ms", stalls, [GOAL_STALL_MS] * len(stalls),
                                      1.0), flush=True)
            finally:
                xsession.stop(program)
    log("bench_peers: %s took %.0f s" % (where, time.monotonic() - started))


def main():
    binary, bench_dir = xsession.paths()
    if not binary:
        return 2
    runs = int(os.environ.get("BENCH_PEERS_RUNS", "5"))
    chosen = os.environ.get("BENCH_PEERS_CPUS")
    for cpus in ([chosen] if chosen else [None, TWO_CPUS]):
        measure(binary, bench_dir, runs, cpus)
    return 0


if __name__ == "__main__":
    sys.exit(main())
