"""What the screen shows: the pixels of a screenshot, and the parts a test looks for in them."""

import collections
import re
import subprocess

# The palette's colours that the tests look for, as Qt's default palette has them.
HIGHLIGHT = (0x30, 0x8C, 0xC6)
WHITE = (255, 255, 255)

_COMPONENT = re.compile(r"^\s*\d+: (\d+)x(\d+)\+(\d+)\+(\d+) \S+ (\d+) (?:gray|srgb)\((\d+)")


class Screenshot:
    """The pixels of a PNG screenshot."""

    def __init__(self, path):
        self.path = path
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              check=True, timeout=30).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                                   check=True, timeout=30).stdout

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.data[i:i + 3]

    def where(self, colour):
        """The positions of the pixels that have exactly `colour`."""
        wanted = bytes(colour)
        return [divmod(i // 3, self.width)[::-1] for i in range(0, len(self.data), 3)
                if self.data[i:i + 3] == wanted]

    def background(self):
        """The colour most of the picture has, white left out: a window's own grey."""
        counts = collections.Counter(self.data[i:i + 3] for i in range(0, len(self.data), 3))
        counts.pop(bytes(WHITE), None)
        return counts.most_common(1)[0][0]

    def boxes(self, colour, min_width, min_height):
        """The areas of `colour`, at least the given size, that fill most of their bounding box.

        Each is (x, y, width, height), from ImageMagick's connected components
        of the pixels that have exactly `colour`, four-connected: a text box's
        white around its text, say.
        """
        hex_colour = "#%02x%02x%02x" % tuple(colour)
        result = subprocess.run(
            ["convert", self.path, "-fill", "black", "+opaque", hex_colour, "-fill", "white",
             "-opaque", hex_colour, "-define", "connected-components:verbose=true",
             "-connected-components", "4", "null:"],
            capture_output=True, check=True, timeout=30)
        found = []
        for line in result.stdout.decode().splitlines():
            match = _COMPONENT.match(line)
            if not match:
                continue
            width, height, x, y, area, value = map(int, match.groups())
            if value == 255 and width >= min_width and height >= min_height and area > 0.6 * width * height:
                found.append((x, y, width, height))
        return sorted(found, key=lambda box: (box[1], box[0]))


def ring(left, top, right, bottom, width):
    """The pixels of a ring `width` wide just outside the given rectangle."""
    return [(x, y) for y in range(top - width, bottom + width + 1)
            for x in range(left - width, right + width + 1)
            if not (left <= x <= right and top <= y <= bottom)]


def window_shot(desktop, wid, name):
    """Saves what X window `wid` shows as `name`.png in the desktop's folder and returns the path."""
    path = f"{desktop.tmp}/{name}.png"
    result = desktop.run(["import", "-window", str(wid), path], timeout=30, DISPLAY=desktop.outer_display)
    if result.returncode != 0:
        raise AssertionError(f"import failed: {result.stderr!r}")
    return path
