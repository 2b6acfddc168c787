"""The frames of the controls at the scales a user sets (QT_SCALE_FACTOR): at
1x, 1.5x and 2x every side of each text box, each picture box and the file
dialog's lists has a frame between its white and the window's grey."""

import unittest

from harness import ProgramTestCase, poll
from screen import WHITE, Screenshot, window_shot


class FramesAtScaleTest(ProgramTestCase):

    def assertFramed(self, shot, boxes, what):
        """Along each side of each white box, the pixels just outside it are a frame's, not the window's grey."""
        grey = shot.background()
        for x, y, width, height in boxes:
            sides = {
                "top": [(i, y - 1) for i in range(x + 2, x + width - 2)],
                "bottom": [(i, y + height) for i in range(x + 2, x + width - 2)],
                "left": [(x - 1, j) for j in range(y + 2, y + height - 2)],
                "right": [(x + width, j) for j in range(y + 2, y + height - 2)],
            }
            for side, pixels in sides.items():
                bare = sum(1 for p in pixels if shot.pixel(*p) == grey)
                self.assertLess(bare, 0.1 * len(pixels),
                                f"{what} at {width}x{height}+{x}+{y}: along its {side} side {bare} of "
                                f"{len(pixels)} pixels go from its white straight to the window's grey "
                                f"({shot.path})")

    def check_scale(self, scale):
        factor = float(scale)
        program = self.desktop.start_program(QT_SCALE_FACTOR=scale)
        shot = Screenshot(window_shot(self.desktop, program.window, f"window-at-{scale}"))
        # The two text boxes and the two picture boxes.
        boxes = shot.boxes(WHITE, 100 * factor, 30 * factor)
        self.assertEqual(len(boxes), 4, f"white boxes in the window: {boxes} ({shot.path})")
        self.assertFramed(shot, boxes, "a control")

        self.key("ctrl+o")
        dialog = program.wait_for_dialog()

        # The side bar and the file list, once the dialog has drawn them.
        def drawn():
            shot = Screenshot(window_shot(self.desktop, dialog, f"open-dialog-at-{scale}"))
            lists = shot.boxes(WHITE, 40 * factor, 40 * factor)
            return (shot, lists) if len(lists) >= 2 else None

        shot, lists = poll(drawn, what="the Open dialog's side bar and file list",
                           describe=self.desktop.describe)
        self.assertFramed(shot, lists, "a list of the Open dialog")

    def test_frames_at_1x(self):
        self.check_scale("1")

    def test_frames_at_1_5x(self):
        self.check_scale("1.5")

    def test_frames_at_2x(self):
        self.check_scale("2")


if __name__ == "__main__":
    unittest.main()
