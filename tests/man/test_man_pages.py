"""The manual pages as man shows them, at the widths terminals have.

Each page is rendered by man itself (man-db, groff's UTF-8 device) at
several widths; the window's caption must read exactly as the title bar
shows it, on one line, and the Chinese page must keep Chinese spacing: no
space next to full-width punctuation or between two Chinese characters, and
no word broken by a hyphen; no line may be wider than the terminal.

    python3 -m unittest test_man_pages   (MENUDESIGN_PACKAGING names the folder of the pages)
"""

import os
import re
import shutil
import subprocess
import unicodedata
import unittest

PACKAGING = os.environ.get("MENUDESIGN_PACKAGING") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "packaging")
CAPTION = "菜单设计 Velmora 2006.11."
WIDTHS = (60, 72, 80, 100, 132)

# Han characters and the full-width punctuation of Chinese text.
_HAN = "\u3400-\u4dbf\u4e00-\u9fff"
_PUNCTUATION = "\u3000-\u303f\uff00-\uff60\u201c\u201d"
_SPACE_BY_PUNCTUATION = re.compile(f"[{_PUNCTUATION}] +\\S| +[{_PUNCTUATION}]")
_SPACE_BETWEEN_HAN = re.compile(f"[{_HAN}] +[{_HAN}]")


def render(page, width):
    """The page as man shows it in a terminal `width` columns wide: (lines, warnings)."""
    # man formats for the terminal's width and the locale's character set;
    # C.UTF-8 is there on every system and, like zh_CN.UTF-8, gives UTF-8.
    result = subprocess.run(
        ["man", "--local-file", os.path.join(PACKAGING, page)], capture_output=True, timeout=60,
        env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MANWIDTH=str(width), MANPAGER="cat",
                 PAGER="cat", MANROFFOPT="-ww"))
    if result.returncode != 0:
        raise AssertionError(f"man {page} failed: {result.stderr.decode(errors='replace')}")
    text = result.stdout.decode("utf-8")
    return text.splitlines(), result.stderr.decode("utf-8", "replace")


def columns(line):
    """How many terminal columns the line takes: Chinese characters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def body(line):
    """The line without its indentation."""
    return line.strip()


@unittest.skipUnless(shutil.which("man") and shutil.which("groff"), "man-db and groff are not installed")
class ManPageTest(unittest.TestCase):

    def check_caption(self, page):
        for width in WIDTHS:
            lines, _ = render(page, width)
            whole = [line for line in lines if CAPTION in line]
            self.assertTrue(whole, f"at {width} columns {page} does not show “{CAPTION}” on one line:\n"
                            + "\n".join(line for line in lines if "Velmora" in line or "2006" in line))
            spaced = [line for line in lines if re.search(r"Velmora\s{2,}|菜单设计\s{2,}", line)]
            self.assertEqual(spaced, [], f"at {width} columns")

    def test_english_page_shows_the_caption_as_written(self):
        self.check_caption("menudesign.1")

    def test_chinese_page_shows_the_caption_as_written(self):
        self.check_caption("menudesign.zh_CN.1")

    def test_chinese_page_has_no_space_in_chinese_text(self):
        for width in WIDTHS:
            lines, _ = render("menudesign.zh_CN.1", width)
            wrong = [line for line in lines
                     if _SPACE_BY_PUNCTUATION.search(body(line)) or _SPACE_BETWEEN_HAN.search(body(line))]
            self.assertEqual(wrong, [], f"at {width} columns, spaces in Chinese text")

    def test_chinese_page_breaks_no_word(self):
        for width in WIDTHS:
            lines, _ = render("menudesign.zh_CN.1", width)
            broken = [line for line in lines if re.search(r"[A-Za-z_][\u2010-]$", line)]
            self.assertEqual(broken, [], f"at {width} columns, words broken by a hyphen")

    def test_pages_fit_the_terminal(self):
        for page in ("menudesign.1", "menudesign.zh_CN.1"):
            for width in WIDTHS:
                lines, _ = render(page, width)
                wide = [line for line in lines if columns(line) > width]
                self.assertEqual(wide, [], f"{page} at {width} columns")

    def test_pages_render_without_warnings(self):
        for page in ("menudesign.1", "menudesign.zh_CN.1"):
            _, warnings = render(page, 80)
            self.assertEqual(warnings.strip(), "", page)


if __name__ == "__main__":
    unittest.main()
