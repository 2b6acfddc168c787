"""A font size typed as a user types it reaches the text box: "10.5" (五号, the
most used size of Chinese documents) shows Text1's text at ten and a half
points, wider than at 10 and narrower than at 11, never at 105."""

import unittest

from harness import ProgramTestCase, poll
from screen import WHITE, Screenshot, window_shot

# How dark a pixel of text is, at the least.
_INK = 100
# At least as wide as a scroll bar at the scale the tests run at.
_SCROLL_BAR = 24


class TypedFontSizeTest(ProgramTestCase):

    def text_extent(self, shot, box):
        """The columns from the first to the last one with text in `box`, or None.
        The box's edges, where its focus ring is drawn once the dialog has
        given the focus back, are left out, and so is its right end, where
        the scroll bar's arrows are when the white found as the box takes in
        the bar's trough; the text ends well before."""
        x, y, width, height = box
        x, y, width, height = x + 4, y + 4, width - 8 - _SCROLL_BAR, height - 8
        columns = [i for i in range(x, x + width)
                   if any(sum(shot.pixel(i, j)) < 3 * _INK for j in range(y, y + height))]
        return (columns[0], columns[-1]) if columns else None

    def choose_size(self, typed, box, previous):
        """Types `typed` into the font dialog's size and returns how wide Text1's text then is."""
        self.key("alt+s", "Return")  # 设置 > 字体
        self.program.wait_for_dialog()
        self.key("alt+s")  # 大小(S): the size entry, its text selected
        result = self.desktop.run(["xdotool", "type", "--delay", "60", typed],
                                  DISPLAY=self.desktop.outer_display)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.key("Return")
        self.program.wait_for_no_dialog()

        def redrawn():
            shot = Screenshot(window_shot(self.desktop, self.program.window, f"size-{typed}"))
            extent = self.text_extent(shot, box)
            return (shot, extent) if extent != previous else None

        shot, extent = poll(redrawn, what=f"Text1 to show its text at {typed} points",
                            describe=self.desktop.describe)
        self.assertIsNotNone(extent, f"Text1 shows no text at {typed} points ({shot.path})")
        return extent

    def test_typed_fraction_reaches_the_text_box(self):
        program = self.start()
        shot = Screenshot(window_shot(self.desktop, program.window, "start"))
        box = shot.boxes(WHITE, 100, 20)[0]  # Text1, the topmost
        widths = {}
        extent = self.text_extent(shot, box)
        for typed in ("10", "10.5", "11"):
            extent = self.choose_size(typed, box, extent)
            widths[typed] = extent[1] - extent[0] + 1
        step = widths["11"] - widths["10"]
        self.assertGreater(step, 0, widths)
        # Half way between, give or take a quarter of the step.
        self.assertLessEqual(abs(widths["10.5"] - (widths["10"] + widths["11"]) / 2), step / 4, widths)


if __name__ == "__main__":
    unittest.main()
