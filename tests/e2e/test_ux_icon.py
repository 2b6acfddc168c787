"""The window's icon as the desktop gets it (_NET_WM_ICON), with the program
run from its build tree as scripts/run does, where no icon of it is
installed: the program's own icon in the sizes it ships, and a crisp 16x16,
whose pixels are opaque or clear and whose every edge pixel is dark, so that
the window it shows keeps its outline on a taskbar of any colour."""

import os
import shutil
import subprocess
import unittest

from harness import ProgramTestCase, Xatom, poll

ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "assets", "icons")
SIZES = (16, 24, 32, 48, 64, 128, 256)
# How dark the outline is, at the least, as the sum of its red, green and blue.
_OUTLINE = 3 * 100


def shipped(size):
    """The pixels of the icon's PNG of `size`, as 0xAARRGGBB, row by row."""
    data = subprocess.run(["convert", os.path.join(ICONS, f"{size}x{size}", "menudesign.png"),
                           "-depth", "8", "rgba:-"], capture_output=True, check=True, timeout=30).stdout
    return [data[i + 3] << 24 | data[i] << 16 | data[i + 1] << 8 | data[i + 2]
            for i in range(0, len(data), 4)]


def icon_sizes(value):
    """_NET_WM_ICON's images by size: width, height, then the pixels, for each."""
    images, i = {}, 0
    while i + 2 <= len(value):
        width, height = value[i], value[i + 1]
        images[width] = [int(p) & 0xFFFFFFFF for p in value[i + 2:i + 2 + width * height]]
        i += 2 + width * height
    return images


def differences(got, expected):
    """The pixels that differ, premultiplied by their alpha, as Qt keeps them, by more than rounding."""
    def premultiplied(p):
        alpha = p >> 24
        return (alpha, *((p >> shift & 255) * alpha / 255 for shift in (16, 8, 0)))

    if len(got) != len(expected):
        return [f"{len(got)} pixels instead of {len(expected)}"]
    return [i for i, (a, b) in enumerate(zip(got, expected))
            if any(abs(x - y) > 1 for x, y in zip(premultiplied(a), premultiplied(b)))]


def crispness_faults(pixels, size):
    """What keeps an icon from being crisp: partly clear pixels, and edge pixels that are not dark."""
    alpha = lambda x, y: pixels[y * size + x] >> 24 if 0 <= x < size and 0 <= y < size else 0
    faults = [f"pixel {x},{y} is partly clear" for y in range(size) for x in range(size)
              if alpha(x, y) not in (0, 255)]
    for y in range(size):
        for x in range(size):
            p = pixels[y * size + x]
            edge = alpha(x, y) == 255 and 0 in (alpha(x - 1, y), alpha(x + 1, y), alpha(x, y - 1), alpha(x, y + 1))
            if edge and (p >> 16 & 255) + (p >> 8 & 255) + (p & 255) > _OUTLINE:
                faults.append(f"edge pixel {x},{y} is #{p & 0xFFFFFF:06x}, not dark")
    return faults


class WindowIconTest(ProgramTestCase):

    def check_icon(self, data_dirs):
        program = self.desktop.start_program(XDG_DATA_DIRS=data_dirs)
        icon = poll(lambda: self.desktop._property(program.window, "_NET_WM_ICON", Xatom.CARDINAL),
                    what="the window's icon", describe=self.desktop.describe)
        images = icon_sizes(icon)
        self.assertEqual(sorted(images), list(SIZES), "the sizes of the window's icon")
        # The one drawn for its size; a larger one may come from the next
        # size up, scaled, as the theme's index has it.
        wrong = differences(images[16], shipped(16))
        self.assertEqual(wrong[:5], [], f"{len(wrong)} pixels of the 16x16 image are not the program's")
        self.assertEqual(crispness_faults(images[16], 16)[:5], [])

    def test_icon_without_any_icon_theme(self):
        self.check_icon(os.path.join(self.desktop.tmp, "no-data"))

    def test_icon_from_a_theme_that_lacks_it(self):
        index = "/usr/share/icons/hicolor/index.theme"
        if not os.path.exists(index):
            self.skipTest("the hicolor icon theme is not installed")
        theme = os.path.join(self.desktop.tmp, "share", "icons", "hicolor")
        os.makedirs(theme)
        shutil.copy(index, theme)
        self.check_icon(os.path.join(self.desktop.tmp, "share"))


if __name__ == "__main__":
    unittest.main()
