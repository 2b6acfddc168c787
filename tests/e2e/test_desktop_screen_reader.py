"""What a screen reader finds of the window through AT-SPI.

Each test starts a session bus and the accessibility bus of its own, the
program with Qt's accessibility bridge on, and reads the tree with pyatspi
as a screen reader does.
"""

import json
import os
import shutil
import subprocess
import unittest

from harness import CAPTION, ProgramTestCase, poll

_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
_SYSTEM_PYTHON = "/usr/bin/python3"  # the one Debian's python3-pyatspi is installed for
_TREE_READER = os.path.join(os.environ.get("MENUDESIGN_PEERS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, "peers"), "atspi_tree.py")

# Caption (as spoken, without the access-key mark), key binding, enabled.
MENU_ITEMS = (
    ("文件(F)", "Alt+F", True),
    ("打开(O)", "Ctrl+O", True),
    ("保存(S)", "Ctrl+S", True),
    ("退出(X)", None, True),
    ("编辑(E)", "Alt+E", True),
    ("剪切(X)", "Ctrl+X", True),
    ("复制(C)", "Ctrl+C", True),
    ("粘贴(V)", "Ctrl+V", False),
    ("设置(S)", "Alt+S", True),
    ("字体", "", True),
    ("颜色", "", True),
    ("图像(P)", "Alt+P", True),
    ("插入1", "", True),
    ("插入2", "", True),
)


def _missing():
    if not os.access(_BUS_LAUNCHER, os.X_OK) or shutil.which("dbus-daemon") is None:
        return "at-spi2-core and dbus are not installed"
    probe = subprocess.run([_SYSTEM_PYTHON, "-c", "import pyatspi"], capture_output=True)
    return None if probe.returncode == 0 else "python3-pyatspi is not installed"


def _walk(node):
    yield node
    for child in node["children"]:
        yield from _walk(child)


class ScreenReaderTest(ProgramTestCase):

    def setUp(self):
        missing = _missing()
        if missing:
            self.skipTest(missing)
        super().setUp()
        bus = self.desktop.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.bus = {"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().decode().strip()}
        bus.stdout.close()
        self.desktop.spawn([_BUS_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=self.desktop.environment(**self.bus))
        self.start_accessible()

    def start_accessible(self):
        self.program = self.desktop.start_program(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **self.bus)

    def tree(self):
        """The program's accessible tree, once the window is in it."""
        def read():
            result = self.desktop.run([_SYSTEM_PYTHON, _TREE_READER, "menudesign"], timeout=30,
                                      **self.bus)
            if result.returncode != 0:
                return None
            tree = json.loads(result.stdout)
            return tree if any(n["role"] == "frame" and n["name"] == CAPTION
                               for n in tree["children"]) else None

        return poll(read, what="the window in the accessible tree", describe=self.desktop.describe)

    def boxes(self, tree):
        frame = next(n for n in tree["children"] if n["name"] == CAPTION)
        return [n for n in _walk(frame) if "focusable" in n["states"]]

    def test_the_window_is_a_frame_named_by_its_caption(self):
        tree = self.tree()
        frames = [n for n in tree["children"] if n["role"] == "frame"]
        self.assertEqual([n["name"] for n in frames], [CAPTION])
        self.assertIn("active", frames[0]["states"])

    def test_the_four_boxes_have_names_and_descriptions_a_listener_tells_apart(self):
        boxes = self.boxes(self.tree())
        self.assertEqual(len(boxes), 4, [(b["role"], b["name"]) for b in boxes])
        names = [b["name"] for b in boxes]
        descriptions = [b["description"] for b in boxes]
        self.assertEqual(len(set(names)), 4, names)
        self.assertEqual(len(set(descriptions)), 4, descriptions)
        # In tab order: the two text boxes, then the two picture boxes; each
        # says what it takes, as the instruction text puts it.
        for box, kind, takes in zip(boxes, ("文本框", "文本框", "图片框", "图片框"),
                                    ("只粘贴文本", "只粘贴文本", "只粘贴图像", "只粘贴图像")):
            with self.subTest(box=box["name"]):
                self.assertTrue(box["name"].startswith(kind), box["name"])
                self.assertIn(takes, box["description"])
        self.assertEqual(boxes[0]["role"], "text")
        self.assertIn("focused", boxes[0]["states"])
        self.assertIn("multi line", boxes[0]["states"])

    def test_a_picture_box_has_a_role_of_its_own(self):
        # Not "frame", which a QFrame would report and which is the role of
        # a top-level window.
        boxes = self.boxes(self.tree())
        self.assertEqual([b["role"] for b in boxes[2:]], ["image", "image"])

    def test_menu_items_have_their_captions_shortcuts_and_state(self):
        items = {n["name"]: n for n in _walk(self.tree()) if n["role"] == "menu item"}
        self.assertEqual(sorted(items), sorted(name for name, _, _ in MENU_ITEMS))
        for name, binding, enabled in MENU_ITEMS:
            with self.subTest(item=name):
                item = items[name]
                if binding is not None:
                    self.assertEqual(item["bindings"][:1], [binding])
                self.assertEqual("enabled" in item["states"], enabled)

    def test_a_picture_box_tells_whether_it_shows_a_picture(self):
        before = self.boxes(self.tree())[2]["description"]
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        self.key("Return")
        after = poll(lambda: self.boxes(self.tree())[2]["description"] != before and
                     self.boxes(self.tree())[2]["description"], timeout=5,
                     what="the description to change", describe=self.desktop.describe)
        self.assertIn("图", after)


if __name__ == "__main__":
    unittest.main()
