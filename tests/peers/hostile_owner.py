"""An X11 clipboard owner that works against whoever pastes from it.

    hostile_owner.py MODE TARGET [--size BYTES] [--flood ATOMS] [--period S]

It owns CLIPBOARD, lists TARGET in TARGETS (after ATOMS atoms of its own
making with --flood) and answers TARGET as MODE says:

- endless: in chunks (INCR) that never end, under an announced size of 1 MB;
- trickle: in chunks of one byte each, one every --period seconds (4);
- silent:  never;
- dies:    not at all: it exits as the request comes;
- big:     --size bytes of its own making, honestly, in chunks when large:
           text lines for a text target, and for image/png a 100 x 100
           picture whose file is --size bytes long through a private chunk
           that decoders skip;
- serve:   the bytes on its standard input.

It prints "ready" once it owns the clipboard, "asked NAME" for each request,
and "taken NAME LENGTH SHA256" when a reader has taken all of an answer.
Run with DISPLAY set, on the system's Python (python3-xlib).
"""

import argparse
import hashlib
import os
import select
import struct
import sys
import time
import zlib

from Xlib import X, Xatom, display
from Xlib.protocol import event, request

# Just under the largest request an X server takes without BIG-REQUESTS
# (262,140 bytes, its header included).
CHUNK = 256_000
# Atoms written to a property in one request.
ATOMS_PER_REQUEST = 60_000


def text_block():
    """About CHUNK bytes of UTF-8 text in whole lines."""
    lines, size, n = [], 0, 0
    while size < CHUNK - 64:
        line = (f"第{n}行：敌意的主人 hostile owner\n" if n % 2 else f"line {n} of an owner that never stops\r\n")
        lines.append(line.encode())
        size += len(lines[-1])
        n += 1
    return b"".join(lines)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def small_png():
    width = height = 100
    rows = b"".join(b"\x00" + b"".join(bytes((x * 2, y * 2, 120)) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return header, zlib.compress(rows)


def endless(target):
    """Chunks that never end: text lines, or a PNG whose one IDAT never closes."""
    if target.startswith("image/"):
        header, _ = small_png()
        yield b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + struct.pack(">I", 0x7FFFFFFF) + b"IDAT"
        block = bytes(range(256)) * (CHUNK // 256)
    else:
        block = text_block()
    while True:
        yield block


def big(target, size):
    """`size` bytes in chunks, made as they go."""
    if target.startswith("image/"):
        header, idat = small_png()
        head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
        tail = png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")
        padding = size - len(head) - len(tail) - 12
        if padding < 0:
            raise SystemExit("--size is too small for the picture")
        yield head + struct.pack(">I", padding) + b"prVt"
        crc = zlib.crc32(b"prVt")
        block = b"\x00" * CHUNK
        left = padding
        while left:
            piece = block[:min(left, CHUNK)]
            crc = zlib.crc32(piece, crc)
            left -= len(piece)
            yield piece
        yield struct.pack(">I", crc & 0xFFFFFFFF) + tail
    else:
        block = text_block()
        left = size
        while left:
            piece = block[:min(left, len(block))]
            left -= len(piece)
            yield piece


def flood_atoms(d, count):
    """`count` atoms of its own making, asked for a thousand at a time
    (python-xlib slows down with many requests awaiting replies)."""
    atoms = []
    for start in range(0, count, 1000):
        asked = [request.InternAtom(display=d.display, name=f"x-hostile-target-{i}", only_if_exists=0, defer=True)
                 for i in range(start, min(count, start + 1000))]
        for r in asked:
            r.reply()
            atoms.append(r.atom)
    return atoms


class Transfer:
    """One answer in chunks to one reader's property."""

    def __init__(self, requestor, prop, type_atom, name, pieces):
        self.requestor, self.prop, self.type_atom, self.name = requestor, prop, type_atom, name
        self.pieces = pieces
        self.length, self.digest = 0, hashlib.sha256()
        self.finished = False  # the empty chunk that ends it is out
        self.due = None  # when a trickle's next byte is due
        self.buffered = b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("endless", "trickle", "silent", "dies", "big", "serve"))
    parser.add_argument("target")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--flood", type=int, default=0)
    parser.add_argument("--period", type=float, default=4.0)
    args = parser.parse_args()
    payload = sys.stdin.buffer.read() if args.mode == "serve" else b""

    d = display.Display()
    d.set_error_handler(lambda *_: None)  # readers' windows may go at any time
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard, targets, incr = (d.intern_atom(n) for n in ("CLIPBOARD", "TARGETS", "INCR"))
    target = d.intern_atom(args.target)
    listed = [targets] + flood_atoms(d, args.flood) + [target]
    window.set_selection_owner(clipboard, X.CurrentTime)
    d.sync()
    if d.get_selection_owner(clipboard) != window:
        raise SystemExit("could not take the clipboard")
    print("ready", flush=True)

    transfers = {}  # (requestor id, property) -> Transfer
    single = {}  # answers in one property not yet taken: (requestor id, property) -> (name, bytes)

    def say(*words):
        print(*words, flush=True)

    def write(t, data):
        t.requestor.change_property(t.prop, t.type_atom, 8, data)
        t.length += len(data)
        t.digest.update(data)

    def next_chunk(t):
        if args.mode == "trickle":
            if not t.buffered:
                t.buffered = next(t.pieces, b"")
            data, t.buffered = t.buffered[:1], t.buffered[1:]
        else:
            data = next(t.pieces, b"")
        write(t, data)
        t.finished = not data

    def answer(e):
        name = d.get_atom_name(e.target)
        say("asked", name)
        requestor = e.requestor
        prop = e.property or e.target
        if e.target == targets:
            requestor.change_property(prop, Xatom.ATOM, 32, listed[:ATOMS_PER_REQUEST])
            for start in range(ATOMS_PER_REQUEST, len(listed), ATOMS_PER_REQUEST):
                requestor.change_property(prop, Xatom.ATOM, 32, listed[start:start + ATOMS_PER_REQUEST],
                                          mode=X.PropModeAppend)
        elif e.target != target:
            prop = X.NONE
        elif args.mode == "silent":
            d.flush()
            return
        elif args.mode == "dies":
            os._exit(0)
        else:
            requestor.change_attributes(event_mask=X.PropertyChangeMask)
            if args.mode == "serve" and len(payload) <= CHUNK:
                requestor.change_property(prop, target, 8, payload)
                single[(requestor.id, prop)] = (name, payload)
            else:
                pieces = {"endless": lambda: endless(args.target),
                          "trickle": lambda: endless(args.target),
                          "big": lambda: big(args.target, args.size),
                          "serve": lambda: iter([payload[i:i + CHUNK] for i in range(0, len(payload), CHUNK)]),
                          }[args.mode]()
                announced = {"endless": 1_000_000, "trickle": 1_000_000, "big": args.size}.get(args.mode, len(payload))
                requestor.change_property(prop, incr, 32, [min(announced, 2 ** 31 - 1)])
                transfers[(requestor.id, prop)] = Transfer(requestor, prop, target, name, pieces)
        requestor.send_event(event.SelectionNotify(
            time=e.time, requestor=e.requestor, selection=e.selection, target=e.target, property=prop))
        d.flush()

    while True:
        due = [t.due for t in transfers.values() if t.due is not None]
        timeout = max(0.0, min(due) - time.monotonic()) if due else None
        if not d.pending_events():
            select.select([d.fileno()], [], [], timeout)
        now = time.monotonic()
        for t in list(transfers.values()):
            if t.due is not None and t.due <= now:
                t.due = None
                next_chunk(t)
                d.flush()
        while d.pending_events():
            e = d.next_event()
            if e.type == X.SelectionRequest:
                answer(e)
            elif e.type == X.SelectionClear:
                say("lost")
            elif e.type == X.PropertyNotify and e.state == X.PropertyDelete:
                key = (e.window.id, e.atom)
                if key in single:
                    name, data = single.pop(key)
                    say("taken", name, len(data), hashlib.sha256(data).hexdigest())
                t = transfers.get(key)
                if t is None:
                    continue
                if t.finished:
                    del transfers[key]
                    say("taken", t.name, t.length, t.digest.hexdigest())
                elif args.mode == "trickle":
                    t.due = time.monotonic() + args.period
                else:
                    next_chunk(t)
                d.flush()


if __name__ == "__main__":
    main()
