"""The error report under a window manager: its title bar shows the whole
title, as the main window's does."""

import os
import subprocess
import time
import unittest

from harness import ProgramTestCase, poll
from screen import Screenshot


def ink_columns(shot, left, top, width, height):
    """How many columns of the area hold anything but the title bar's background.

    The background of each row is the colour that most of the row has; a
    column counts when one of its pixels differs from it clearly.
    """
    backgrounds = []
    for y in range(top, top + height):
        row = [shot.pixel(x, y) for x in range(left, left + width)]
        backgrounds.append(max(set(row), key=row.count))
    count = 0
    for x in range(left, left + width):
        if any(max(abs(a - b) for a, b in zip(shot.pixel(x, top + i), background)) > 60
               for i, background in enumerate(backgrounds)):
            count += 1
    return count


class ReportTitleTest(ProgramTestCase):

    def frame_of(self, wid):
        """The window manager's frame around client window `wid`: x, y, width, height."""
        window = self.desktop.window(wid)
        root = self.desktop._x.screen().root.id
        while window.query_tree().parent.id != root:
            window = window.query_tree().parent
        g = window.get_geometry()
        return g.x, g.y, g.width, g.height

    def client_top(self, wid):
        g = self.desktop.window(wid).get_geometry()
        return g.root.translate_coords(self.desktop.window(wid), 0, 0).y

    def test_title_is_not_cut_under_openbox(self):
        self.desktop.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        root = self.desktop._x.screen().root.id
        poll(lambda: self.desktop._property(root, "_NET_SUPPORTING_WM_CHECK") is not None,
             what="openbox to manage the screen")
        drive = os.path.join(self.desktop.tmp, "empty-drive")
        os.makedirs(drive)
        program = self.start(drive_e=drive)
        # Both title bars are measured while their window is the active one.
        time.sleep(0.5)
        shots = {"window": Screenshot(self.desktop.screenshot("window-under-openbox"))}
        # Insert 1 in Picture1 with its file missing.
        self.key("Tab", "Tab", "alt+p")
        time.sleep(0.3)
        self.key("Return")

        def report():
            result = self.desktop.run(["xdotool", "search", "--onlyvisible", "--pid",
                                       str(program.process.pid)])
            found = [int(w) for w in result.stdout.split()
                     if int(w) != program.window and self.desktop.title(int(w)) is not None]
            return found[0] if found else None

        dialog = poll(report, what="the error report", describe=self.desktop.describe)
        self.assertEqual(self.desktop.title(dialog), self.desktop.title(program.window))
        time.sleep(0.5)
        shots["report"] = Screenshot(self.desktop.screenshot("report-under-openbox"))
        columns = {}
        for name, wid in (("window", program.window), ("report", dialog)):
            shot = shots[name]
            x, y, width, _ = self.frame_of(wid)
            bar = self.client_top(wid) - y
            self.assertGreater(bar, 8, f"the {name} has no title bar")
            # The bar's inner rows, where the title, icon and buttons are drawn.
            columns[name] = ink_columns(shot, x + 2, y + 3, width - 4, bar - 6)
        # The same title, icon and buttons in both: as many columns of ink,
        # give or take a column of antialiasing.
        self.assertLessEqual(abs(columns["report"] - columns["window"]), 2, columns)


if __name__ == "__main__":
    unittest.main()
