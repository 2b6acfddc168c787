"""What a picture box shows of an inserted picture before its whole decode
has ended: the top-left part of every kind, exactly as it shows once the
picture is whole, in the way up its EXIF orientation says; or for an
interlaced PNG or GIF and for a progressive JPEG turned so that its first
rows are shown last, a preview close to it.

The program's whole decodes wait, before they begin, while the file that
MENUDESIGN_TEST_HOLD_WHOLE_DECODES names does not exist (a hook the program
reads once at its first decode); the test looks at the box, makes the file,
and looks again once the program is idle."""

import os
import struct
import subprocess
import time
import unittest

from harness import ProgramTestCase, X, poll

WIDTH, HEIGHT = 600, 450  # the box shows less than a quadrant, turned or not
# The quadrants' colours: top left, top right, bottom left, bottom right.
QUADRANTS = ((200, 30, 30), (30, 160, 40), (20, 40, 210), (240, 220, 10))
# Which stored corner shows at the top left under each EXIF orientation:
# 0 top left, 1 top right, 2 bottom left, 3 bottom right.
SHOWN_CORNER = {1: 0, 2: 1, 3: 3, 4: 2, 5: 0, 6: 2, 7: 3, 8: 1}


def textured_quadrants_ppm():
    """Four quadrants of flat colour with fine texture, so that a part that
    is not the picture's own shows, and a turn shows in the colour of the
    corner that comes first."""
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = QUADRANTS[(2 * y // HEIGHT) * 2 + 2 * x // WIDTH]
            grain = ((x * 7 + y * 13) % 17) - 8 + (8 if (x // 3 + y // 3) % 2 else -8)
            row += bytes(max(0, min(255, c + grain)) for c in (r, g, b))
        rows.append(bytes(row))
    return b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + b"".join(rows)


def with_exif_orientation(jpeg, orientation):
    entry = struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0)
    body = b"Exif\x00\x00MM\x00\x2a" + struct.pack(">IH", 8, 1) + entry + struct.pack(">I", 0)
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


# (name, ImageMagick output and options, EXIF orientation or None, shown exactly before the whole)
CASES = [("baseline jpeg, orientation %d" % o, ("jpg:", ["-quality", "90"]), o, True) for o in range(1, 9)]
CASES += [("progressive jpeg, orientation %d" % o, ("jpg:", ["-quality", "90", "-interlace", "Plane"]), o, o in (1, 2, 5, 8))
          for o in (1, 2, 3, 6, 8)]
CASES += [
    ("png", ("png24:", []), None, True),
    ("interlaced png", ("png24:", ["-interlace", "PNG"]), None, False),
    ("gif", ("gif:", []), None, True),
    ("interlaced gif", ("gif:", ["-interlace", "GIF"]), None, False),
    ("bmp", ("bmp3:", []), None, True),
]


class PicturePartsTest(ProgramTestCase):

    def picture(self, case):
        _, (form, options), orientation, _ = case
        source = os.path.join(self.desktop.tmp, "quadrants.ppm")
        if not os.path.exists(source):
            with open(source, "wb") as f:
                f.write(textured_quadrants_ppm())
        data = subprocess.run(["convert", source] + options + [form + "-"], capture_output=True, check=True,
                              timeout=60).stdout
        return with_exif_orientation(data, orientation) if orientation else data

    def window_pixels(self):
        geometry = self.desktop.window(self.program.window).get_geometry()
        return self.desktop.window(self.program.window).get_image(
            0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF).data, geometry.width

    def wait_idle(self):
        """Waits until the program has used no CPU time for half a second."""
        def ticks():
            with open("/proc/%d/stat" % self.program.process.pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])

        last = [ticks(), time.monotonic()]

        def idle():
            now = ticks()
            if now != last[0]:
                last[:] = [now, time.monotonic()]
            return time.monotonic() - last[1] > 0.5

        poll(idle, what="the program to be idle")

    def check(self, case):
        name, _, orientation, exact = case
        gate = os.path.join(self.desktop.tmp, "whole-decodes-may-go")
        drive = os.path.join(self.desktop.tmp, "E")
        os.makedirs(os.path.join(drive, "VB"))
        with open(os.path.join(drive, "VB", "qdh_nr_x.jpg"), "wb") as f:
            f.write(self.picture(case))
        self.program = self.desktop.start_program(drive, MENUDESIGN_TEST_HOLD_WHOLE_DECODES=gate)
        self.key("Tab", "Tab")
        self.wait_idle()
        blank, width = self.window_pixels()  # Picture1 focused, empty
        self.key("alt+p")
        self.program.wait_for_popup()
        self.key("Return")

        def changed():
            pixels, _ = self.window_pixels()
            count = sum(1 for i in range(0, len(pixels), 4) if pixels[i:i + 3] != blank[i:i + 3])
            return count > 100 * 100 and not self.program.desktop.mapped_children(self.program.process.pid, True)

        poll(changed, what="the box to show the picture's part, and the menu to close")
        self.wait_idle()
        part, _ = self.window_pixels()  # still before the whole decode, which waits for the gate
        with open(gate, "wb"):
            pass
        self.wait_idle()
        whole, _ = self.window_pixels()

        shown = [i for i in range(0, len(whole), 4) if whole[i:i + 3] != blank[i:i + 3]]
        self.assertGreater(len(shown), 100 * 100, "the picture was not shown")
        mean = [sum(whole[i + c] for i in shown) / len(shown) for c in (2, 1, 0)]
        corner = QUADRANTS[SHOWN_CORNER[orientation or 1]]
        self.assertTrue(all(abs(m - c) < 12 for m, c in zip(mean, corner)),
                        "%s: the box shows %r, not the colour %r of the corner that comes first"
                        % (name, mean, corner))
        differing = sum(1 for i in shown if part[i:i + 3] != whole[i:i + 3])
        if exact:
            self.assertEqual(differing, 0, "%s: %d of %d pixels shown before the whole decode differ from "
                             "those shown after it" % (name, differing, len(shown)))
        else:
            self.assertGreater(differing, 0, "%s: the preview is the whole picture already" % name)
            mean_difference = sum(abs(part[i + c] - whole[i + c]) for i in shown for c in range(3)) / (3 * len(shown))
            self.assertLess(mean_difference, 12, "%s: the preview is far from the picture" % name)
        self.assertEqual(self.program.dialogs(), [])


def _case_test(case):
    def test(self):
        self.check(case)
    return test


for _case in CASES:
    _name = "test_" + _case[0].replace(",", "").replace(" ", "_") + "_shows_its_top_left_before_the_whole_decode"
    setattr(PicturePartsTest, _name, _case_test(_case))


if __name__ == "__main__":
    unittest.main()
