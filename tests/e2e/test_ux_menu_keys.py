"""The menu bar from the keyboard, on every desktop: Alt pressed alone and F10
each highlight the first menu, 文件(F), so that a user sees where the arrow
keys and Return will go."""

import unittest

from desktop import OPENBOX, WAYLAND, X11, XWAYLAND
from harness import ProgramTestCase, poll
from screen import HIGHLIGHT, Screenshot

# How dark a pixel of a menu's caption is, at the least.
_INK = 110
# Columns of ink closer than this belong to one caption.
_CAPTION_GAP = 8


def captions(shot, top, bottom, left, right):
    """The spans of columns between left and right that hold dark ink between rows top and bottom."""
    inked = [any(sum(shot.pixel(x, y)) < 3 * _INK for y in range(top, bottom))
             for x in range(left, right)]
    spans, start, end, gap = [], None, None, 0
    for x, ink in enumerate(inked + [False] * _CAPTION_GAP, start=left):
        if ink:
            if start is None:
                start = x
            gap, end = 0, x
        elif start is not None:
            gap += 1
            if gap >= _CAPTION_GAP:
                spans.append((start, end))
                start = None
    return spans


class _MenuKeys:
    """The tests, on the desktop of the ProgramTestCase they are mixed into."""

    def check_first_menu_highlighted(self, *keys):
        self.start()
        self.key(*keys)

        def highlighted():
            shot = Screenshot(self.desktop.screenshot("menu-bar-after-" + "-".join(keys)))
            marks = shot.boxes(HIGHLIGHT, 10, 8)
            return (shot, marks[0]) if marks else None

        shot, (x, y, width, height) = poll(
            highlighted, what=f"a menu highlighted after {' '.join(keys)}", describe=self.desktop.describe)
        # Along the highlight's top row, above the captions' text, the menu
        # bar's own colour reaches from the window's left edge to the
        # highlight: no caption lies in between. Inside, a caption shows.
        # The highlight's outline, a darker blue, is left out.
        outside = x - 2
        bar = shot.pixel(outside - 1, y + 1) if outside > 0 else None
        left = outside
        while left > 0 and shot.pixel(left - 1, y + 1) == bar:
            left -= 1
        before_it = captions(shot, y, y + height, left, max(left, outside))
        self.assertEqual(before_it, [], f"the highlight {width}x{height}+{x}+{y} is not on the first menu: "
                         f"captions lie before it ({shot.path})")
        caption = sum(1 for i in range(x, x + width) for j in range(y, y + height)
                      if shot.pixel(i, j) != bytes(HIGHLIGHT))
        self.assertGreater(caption, 20, f"the highlight {width}x{height}+{x}+{y} shows no caption "
                           f"({shot.path})")

    def test_alt_alone_highlights_the_first_menu(self):
        self.check_first_menu_highlighted("alt")

    def test_f10_highlights_the_first_menu(self):
        self.check_first_menu_highlighted("F10")


class MenuKeysOnX11Test(_MenuKeys, ProgramTestCase):
    desktop_kind = X11


class MenuKeysOnOpenboxTest(_MenuKeys, ProgramTestCase):
    desktop_kind = OPENBOX


class MenuKeysOnWaylandTest(_MenuKeys, ProgramTestCase):
    desktop_kind = WAYLAND


class MenuKeysOnXwaylandTest(_MenuKeys, ProgramTestCase):
    desktop_kind = XWAYLAND


if __name__ == "__main__":
    unittest.main()
