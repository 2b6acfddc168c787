"""The window as it comes up, and the two ways of ending the program."""

import collections
import unittest

from harness import CAPTION, ProgramTestCase, poll

# The menus in the menu bar, left to right: the key that opens each and the
# number of items it lists.
MENUS = (("alt+f", 3), ("alt+e", 3), ("alt+s", 2), ("alt+p", 2))


class StartUpTest(ProgramTestCase):

    def popups(self):
        """The program's open menus: its mapped override-redirect windows."""
        return self.desktop.mapped_children(self.program.process.pid, override_redirect=True)

    def open_menu(self, key):
        """Opens a menu with its key and returns its window once it is mapped."""
        self.key(key)
        self.program.wait_for_popup()
        popups = self.popups()
        self.assertEqual(len(popups), 1, f"{key} opened {len(popups)} menus")
        return popups[0]

    def close_menu(self, key):
        # The first Escape closes the menu, the second leaves the menu bar.
        self.key("Escape", "Escape")
        poll(lambda: not self.popups(), what=f"the menu of {key} to close",
             describe=self.desktop.describe)

    def item_rows(self, popup):
        """How many lines the menu shows, greyed ones included: bands of rows
        that differ from its background and are at least as tall as a small
        glyph, so that a separator line does not count."""
        g = popup.get_geometry()
        # The frame is left out, so that its sides do not mark every row.
        margin = 3
        width, height = g.width - 2 * margin, g.height - 2 * margin
        result = self.desktop.run(
            ["import", "-window", "root", "-crop", f"{width}x{height}+{g.x + margin}+{g.y + margin}",
             "-depth", "8", "rgb:-"], timeout=30)
        self.assertEqual(result.returncode, 0, f"import failed: {result.stderr!r}")
        self.assertEqual(len(result.stdout), 3 * width * height)
        pixels = [result.stdout[i:i + 3] for i in range(0, len(result.stdout), 3)]
        background = collections.Counter(pixels).most_common(1)[0][0]
        inked = [any(max(abs(a - b) for a, b in zip(pixel, background)) > 40
                     for pixel in pixels[y * width:(y + 1) * width]) for y in range(height)]
        bands, run = 0, 0
        for ink in inked + [False]:
            if ink:
                run += 1
                continue
            if run >= 5:
                bands += 1
            run = 0
        return bands

    def test_window_shows_caption_and_menus(self):
        self.start()
        self.assertEqual(self.desktop.title(self.program.window), CAPTION)
        self.assertEqual(len(self.program.top_levels()), 1)
        # The screenshot is for a person to look at: menus, controls and
        # the instruction text as the user sees them.
        self.desktop.screenshot("start-up")

        window = self.desktop.window(self.program.window)
        origin = window.get_geometry().root.translate_coords(window, 0, 0)
        width, _ = self.desktop.geometry(self.program.window)
        lefts = []
        for key, items in MENUS:
            with self.subTest(menu=key):
                popup = self.open_menu(key)
                g = popup.get_geometry()
                # Each menu drops from its title in the window's menu bar.
                self.assertTrue(origin.y < g.y < origin.y + 60,
                                f"{key}: menu at y {g.y}, window top at {origin.y}")
                self.assertTrue(origin.x <= g.x < origin.x + width,
                                f"{key}: menu at x {g.x}, window from {origin.x}, {width} wide")
                lefts.append(g.x)
                # A menu may map before it is drawn.
                seen = []
                poll(lambda: seen.append(self.item_rows(popup)) or seen[-1] == items,
                     what=f"the menu of {key} to show {items} items",
                     describe=lambda: f"it shows {seen[-1]} lines\n" + self.desktop.describe())
                self.close_menu(key)
        self.assertEqual(lefts, sorted(set(lefts)), "the menus do not stand left to right")

    def test_start_up_empties_text_that_another_program_put_on_the_clipboard(self):
        self.desktop.xclip_own("别的程序的文本\r\n".encode())
        self.assertIsNotNone(self.desktop.targets())
        self.start()
        # The program owns the clipboard with nothing on it, so that no
        # clipboard history puts its last entry back.
        targets = self.desktop.targets()
        self.assertIsNotNone(targets, "nobody owns the clipboard")
        self.assertEqual(set(targets) - {"TARGETS", "TIMESTAMP", "MULTIPLE"}, set(),
                         "the clipboard still offers data")
        status, data = self.desktop.xclip_read()
        self.assertNotEqual(status, 0, f"xclip still read {data!r}")


class EndingTest(ProgramTestCase):

    def test_exit_from_file_menu_ends_with_status_zero(self):
        self.start()
        self.key("alt+f")
        self.program.wait_for_popup()
        self.key("x")
        self.assertEqual(self.program.wait_for_exit(), 0)

    def test_closing_the_window_ends_with_status_zero(self):
        self.start()
        self.desktop.send_delete_window(self.program.window)
        self.assertEqual(self.program.wait_for_exit(), 0)


if __name__ == "__main__":
    unittest.main()
