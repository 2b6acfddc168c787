"""Every clipboard case against every peer, on one desktop.

A case is a direction (out: copied in the program, read by the peer; in:
owned by the peer, pasted into the program), a kind (text or picture) and
the data. The desktop's own tool (xclip on X11, wl-clipboard on Wayland)
stands on the far side: it puts the data in the program for a case going
out, and reads what the program copied for a case coming in. Each row is a
test of its own, named test_<direction>_<data>_<peer>, on a fresh program.
"""

import re
import sys
import unittest

from desktop import XWAYLAND, Desktop
from harness import ProgramTestCase, png_pixels, png_size, make_png
from peers import PEERS, PICTURE, TEXT, reference_for

OUT, IN = "out", "in"


def _long_text():
    line = 0
    parts, size = [], 0
    while size < 10 * 1024 * 1024:
        part = f"第{line}行：甲乙丙丁戊己庚辛\r\n" if line % 3 else f"plain {line}\n"
        parts.append(part)
        size += len(part.encode())
        line += 1
    return "".join(parts)


def _quadrants(width, height):
    colours = ((200, 30, 30), (30, 160, 40), (20, 40, 210), (240, 220, 10))
    return lambda x, y: colours[(2 * y // height) * 2 + 2 * x // width]


PICTURE_SIZE = (23, 17)

# Name, kind and a maker of the data.
DATA = (
    ("crlf", TEXT, lambda: "第一行\r\n第二行\r\n末行"),
    ("lf", TEXT, lambda: "第一行\n第二行\n末行"),
    ("cr", TEXT, lambda: "第一行\r第二行\r末行"),
    ("cjk", TEXT, lambda: "汉字：甲乙丙，全角ＡＢＣ；半角abc。扩展𠀀𪚥 ・「」"),
    ("10mib", TEXT, _long_text),
    ("picture", PICTURE, lambda: make_png(*PICTURE_SIZE, _quadrants(*PICTURE_SIZE))),
)


class _ClipboardCases(ProgramTestCase):
    """The steps every row takes; the rows are added by clipboard_cases()."""

    # Keys that take the focus from Text1 to the box a case pastes into.
    _BOX = {TEXT: ("Tab",), PICTURE: ("Tab", "Tab")}

    def keyboard_back(self, entered, peer):
        if self.desktop.wayland:
            if peer.takes_keyboard(self.desktop):
                self.program.wait_for_keyboard_back(entered)
            else:
                self.program.wait_for_keyboard()
        elif self.desktop.xwayland:
            self.desktop.wait_for_focus_back(self.program.window)

    def own_with(self, peer, kind, data):
        entered = self.program.keyboard_enters() if self.desktop.wayland else 0
        peer.own(self.desktop, kind, data)
        self.keyboard_back(entered, peer)

    def copy_focused_box(self, kind):
        mark = self.desktop.clipboard_mark()
        self.key(*(("ctrl+a", "ctrl+c") if kind == TEXT else ("ctrl+c",)))
        self.desktop.wait_for_program_clipboard(mark)

    def run_case(self, direction, peer, kind, data):
        reference = reference_for(self.desktop_kind)
        self.start()
        # The first Copy makes Paste available.
        self.copy_focused_box(TEXT)
        self.own_with(reference if direction == OUT else peer, kind, data)
        reads = self.program.clipboard_reads()
        self.key(*self._BOX[kind], "ctrl+v")
        # A Copy while the Paste still reads would end the Paste.
        self.program.wait_for_clipboard_read(reads)
        self.copy_focused_box(kind)
        status, got = (peer if direction == OUT else reference).read(self.desktop, kind)
        self.assertEqual(status, 0, "the reader found nothing on the clipboard")
        if kind == TEXT:
            self.assertTextBytes(got, data)
        else:
            self.assertSamePicture(got, data)

    def assertTextBytes(self, got, expected):
        if got == expected:
            return
        at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                  min(len(got), len(expected)))
        self.fail(f"read {len(got)} bytes, expected {len(expected)}; first difference at "
                  f"byte {at}: {got[max(0, at - 12):at + 12]!r} instead of "
                  f"{expected[max(0, at - 12):at + 12]!r}\n" + self.desktop.describe())

    def assertSamePicture(self, got, expected):
        self.assertEqual(png_size(got), png_size(expected))
        ours, theirs = png_pixels(got), png_pixels(expected)
        wrong = [(x, y) for y, row in enumerate(theirs) for x, pixel in enumerate(row)
                 if ours[y][x] != pixel]
        self.assertEqual(wrong[:5], [], f"{len(wrong)} pixels differ")


def _case(direction, peer, kind, make_data, second_try=None):
    def test(self):
        reason = peer.missing()
        if reason:
            self.skipTest(reason)
        data = make_data() if kind == PICTURE else make_data().encode()
        try:
            self.run_case(direction, peer, kind, data)
        except AssertionError as first:
            if not second_try:
                raise
            # The row goes once more on a fresh desktop; a fault of the
            # program's fails it again.
            print(f"\n{self.id()}: a second try ({second_try}) after: {str(first).splitlines()[0]}",
                  file=sys.stderr)
            self.desktop.close()
            self.desktop = Desktop(self.desktop_kind)
            self.addCleanup(self.desktop.close)
            self.run_case(direction, peer, kind, data)
    return test


def clipboard_cases(desktop_kind, expected_failures, also=(), second_tries=None):
    """A TestCase class with one test per direction x data x peer on `desktop_kind`.

    `expected_failures` maps test names to the reason the row fails today.
    The peers are those that run there, and those in `also` (a native
    Wayland one beside the program on Xwayland, say). `second_tries` maps
    the names of rows that a fault of the desktop's makes fail now and then
    to that fault: such a row is run once more on a fresh desktop.
    """
    second_tries = dict(second_tries or {})
    if desktop_kind == XWAYLAND or desktop_kind.startswith("xwayland-"):
        # There the compositor (its bridge, and mutter's clipboard manager)
        # reads a new X11 clipboard's text as the program does. An owner
        # serving 10 MiB to both at once on a loaded machine has once ended
        # the program's transfer at 4 MiB (xsel), and once answered the
        # program's first question only after five seconds (xclip).
        for direction in (OUT, IN):
            for peer in ("xclip", "xsel", "gtk", "qt", "wlclipboard"):
                second_tries.setdefault(f"test_{direction}_10mib_{peer}",
                                        "an owner serving the compositor and the program at once")
    members = {"desktop_kind": desktop_kind}
    peers = [peer for peer in PEERS if peer.runs_on(desktop_kind)]
    peers += [peer for peer in also if peer not in peers]
    for direction in (OUT, IN):
        for name, kind, make_data in DATA:
            for peer in peers:
                if kind not in peer.kinds:
                    continue
                test_name = f"test_{direction}_{name}_{re.sub(r'[^a-z0-9]', '', peer.name)}"
                test = _case(direction, peer, kind, make_data, second_tries.get(test_name))
                if test_name in expected_failures:
                    test = unittest.expectedFailure(test)
                members[test_name] = test
    unknown = set(expected_failures) - set(members)
    if unknown:
        raise ValueError(f"expected failures name no test: {sorted(unknown)}")
    title = "".join(part.capitalize() for part in re.split(r"[^a-z0-9]+", desktop_kind))
    return type(f"ClipboardOn{title}Test", (_ClipboardCases,), members)
