"""What the keyboard focus looks like and where it goes: every control marks the
focus the same way and is the only one marked, a picture box focused with Tab
shows its picture exactly, and after a dialog or an error report the keys
reach the control that had the focus, with and without a window manager."""

import os
import subprocess
import time
import unittest

from harness import ProgramTestCase, make_png, poll
from screen import HIGHLIGHT, Screenshot, ring, window_shot

# A colour that no part of the window's own drawing uses.
MARK = (242, 0, 14)


def exact_pixels(path, colour):
    return len(Screenshot(path).where(colour))


class FocusMarkTest(ProgramTestCase):
    """The focused control, whichever it is, has a ring two pixels wide in the
    highlight colour around it, and nothing else in the window has that
    colour: a text box without the focus shows its selection in the inactive
    colour, so that a user sees at once where the keys and Paste will go."""

    # The controls in tab order, with their size in pixels.
    CONTROLS = (("Text1", (361, 49)), ("Text2", (361, 49)), ("Picture1", (161, 209)),
                ("Picture2", (161, 209)))

    def test_only_the_focused_control_is_marked(self):
        program = self.start()
        self.key("ctrl+a")  # All of Text1's text is selected, and stays so.
        for index, (name, size) in enumerate(self.CONTROLS):
            if index:
                self.key("Tab")

            def marked(step=f"{index}-{name}"):
                shot = Screenshot(window_shot(self.desktop, program.window, f"focus-on-{step}"))
                marks = shot.where(HIGHLIGHT)
                if not marks:
                    return None
                xs, ys = [x for x, _ in marks], [y for _, y in marks]
                box = (min(xs), min(ys), max(xs), max(ys))
                return (shot, marks, box) if (box[2] - box[0] + 1, box[3] - box[1] + 1) == size else None

            shot, marks, (left, top, right, bottom) = poll(
                marked, what=f"the highlight colour to mark exactly the {size[0]}x{size[1]} of {name}",
                describe=self.desktop.describe)
            around = ring(left + 2, top + 2, right - 2, bottom - 2, 2)
            # The picture box's ring is drawn with a pen whose joins leave
            # out the outermost pixel of a corner or two.
            corners = {(left, top), (right, top), (left, bottom), (right, bottom)}
            unmarked = [p for p in around if shot.pixel(*p) != bytes(HIGHLIGHT) and p not in corners]
            self.assertEqual(unmarked[:5], [], f"{len(unmarked)} pixels of the ring around {name} "
                             f"are not marked ({shot.path})")
            if name != "Text1":  # the focused box's own selection is in the highlight colour
                elsewhere = set(marks) - set(around)
                self.assertEqual(sorted(elsewhere)[:5], [], f"with {name} focused, {len(elsewhere)} "
                                 f"more pixels have the highlight colour ({shot.path})")


class PictureFocusMarkTest(ProgramTestCase):

    def test_picture_focused_with_tab_is_drawn_exactly(self):
        self.start()
        # Paste becomes available with the first Copy.
        self.key("ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program's first Copy")
        self.key("Tab", "Tab")
        # Larger than the box, so that the picture fills all of its inside.
        self.desktop.xclip_own(make_png(400, 400, lambda x, y: MARK), "image/png")
        self.paste_from_another_program()
        self.key("Tab")  # Picture2
        poll(lambda: exact_pixels(self.desktop.screenshot("picture1-unfocused"), MARK),
             what="the pasted picture on the screen")
        unfocused = Screenshot(self.desktop.screenshot("picture1-unfocused"))
        self.key("shift+Tab")
        time.sleep(0.3)
        focused = Screenshot(self.desktop.screenshot("picture1-focused-by-tab"))
        picture = unfocused.where(MARK)
        # A box of 161 x 209 pixels shows the picture inside its frame.
        self.assertGreater(len(picture), 150 * 200)
        self.assertEqual(len(focused.where(MARK)), len(picture),
                         f"{len(picture) - len(focused.where(MARK))} pixels of the picture "
                         "are changed by the focus mark")
        # The mark is right around the picture, on every side.
        xs, ys = [x for x, _ in picture], [y for _, y in picture]
        around = ring(min(xs), min(ys), max(xs), max(ys), 2)
        marked = [p for p in around if focused.pixel(*p) != unfocused.pixel(*p)]
        self.assertGreater(len(marked), 0.9 * len(around),
                           f"only {len(marked)} of {len(around)} pixels around the picture show the focus")


class FocusAfterDialogTest(ProgramTestCase):
    """The keys typed after a dialog closes reach the control that had the focus."""

    def start_window_manager(self):
        self.desktop.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        poll(lambda: self.desktop._property(self.desktop._x.screen().root.id,
                                            "_NET_SUPPORTING_WM_CHECK") is not None,
             what="openbox to manage the screen")

    def program_windows(self):
        """The program's visible top-level windows, managed by a window manager or not."""
        result = self.desktop.run(["xdotool", "search", "--onlyvisible", "--pid",
                                   str(self.program.process.pid)])
        return [int(w) for w in result.stdout.split()
                if self.desktop.title(int(w)) is not None]

    def wait_for_second_window(self):
        return poll(lambda: len(self.program_windows()) > 1, what="a dialog of the program",
                    describe=self.desktop.describe)

    def wait_for_one_window(self):
        poll(lambda: len(self.program_windows()) == 1, what="the dialog to close",
             describe=self.desktop.describe)

    def check_keys_reach_text2(self, open_dialog, close_keys, drive_e=None):
        self.start(drive_e=drive_e)
        self.key("Tab")  # Text2
        open_dialog()
        self.wait_for_second_window()
        time.sleep(0.3)
        self.key(*close_keys)
        self.wait_for_one_window()
        # No click, no focusing by the test: the keys go where the program put them.
        self.key("a", "b", "c")
        self.assertClipboardBytes(self.copy_text_of_focused_box(), "abc")

    def open_file_dialog(self):
        self.key("ctrl+o")

    def check_error_report(self):
        drive = os.path.join(self.desktop.tmp, "empty-drive")
        os.makedirs(drive)
        self.start(drive_e=drive)
        self.key("Tab", "Tab", "alt+p")
        time.sleep(0.3)
        self.key("Return")
        self.wait_for_second_window()
        time.sleep(0.3)
        self.key("Return")
        self.wait_for_one_window()
        # Picture1 had the focus: Shift+Tab goes back to Text2, where the
        # typing must arrive.
        self.key("shift+Tab", "a", "b", "c")
        self.assertClipboardBytes(self.copy_text_of_focused_box(), "abc")

    def test_after_the_open_dialog_without_window_manager(self):
        self.check_keys_reach_text2(self.open_file_dialog, ["Escape"])

    def test_after_the_open_dialog_with_openbox(self):
        self.start_window_manager()
        self.check_keys_reach_text2(self.open_file_dialog, ["Escape"])

    def test_after_the_font_dialog_without_window_manager(self):
        self.check_keys_reach_text2(lambda: self.key("alt+s", "Return"), ["Escape"])

    def test_after_the_error_report_without_window_manager(self):
        self.check_error_report()

    def test_after_the_error_report_with_openbox(self):
        self.start_window_manager()
        self.check_error_report()


if __name__ == "__main__":
    unittest.main()
