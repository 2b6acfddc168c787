"""What the user copied outlives the program: on Exit the clipboard goes to
the clipboard manager (the freedesktop CLIPBOARD_MANAGER protocol) within
about three seconds, text and large pictures alike, and a manager that never
answers does not keep the program from ending."""

import glob
import os
import select
import shutil
import subprocess
import sys
import time
import unittest

from harness import INSTRUCTION_TEXT, ProgramTestCase, X, Xatom, poll, prepare_drive_e, protocol, xdisplay
from test_x11_picture_targets import Pinger, make_big_jpeg, raw_rgb

# Exit to the end of the process, hand-over included.
EXIT_BOUND = 3.5
# Targets that name no data of the owner's.
NOT_DATA = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"}
# python-xlib sends no request over 256 KiB.
CHUNK = 128 * 1024


class Manager:
    """A clipboard manager written from the freedesktop description, in a
    process of its own: it owns CLIPBOARD_MANAGER and, asked for
    SAVE_TARGETS, reads every target of the clipboard, answers, and takes
    the clipboard over when its owner lets it go."""

    def __init__(self, desktop, answer=True):
        self.desktop = desktop
        self.process = desktop.spawn([sys.executable, __file__, "--manager", "answer" if answer else "silent"],
                                     stdout=subprocess.PIPE)
        if self.process.stdout.readline().strip() != b"ready":
            raise AssertionError("the clipboard manager did not start")

    def saved(self, timeout=15):
        """{target: size} of what the manager saved, once it says."""
        readable = select.select([self.process.stdout], [], [], timeout)[0]
        if not readable:
            raise AssertionError("the clipboard manager saved nothing")
        words = self.process.stdout.readline().split()
        return {name.decode(): int(size) for name, size in (w.rsplit(b"=", 1) for w in words[1:])}


def run_manager(answer):
    d = xdisplay.Display()
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    atom = d.intern_atom
    clipboard, manager, save_targets, targets_atom, incr = (
        atom(n) for n in ("CLIPBOARD", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "TARGETS", "INCR"))
    window.set_selection_owner(manager, X.CurrentTime)
    d.flush()
    print("ready", flush=True)
    queued = []

    def next_event(wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            while d.pending_events():
                e = d.next_event()
                if wanted(e):
                    return e
                queued.append(e)
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            select.select([d.fileno()], [], [], remaining)

    def fetch(target):
        prop = atom("SAVED")
        window.delete_property(prop)
        window.convert_selection(clipboard, target, prop, X.CurrentTime)
        d.flush()
        e = next_event(lambda e: e.type == X.SelectionNotify and e.target == target)
        if e is None or e.property == X.NONE:
            return None, None
        reply = window.get_property(prop, X.AnyPropertyType, 0, 1 << 28, delete=True)
        d.flush()
        if reply is None:
            return None, None
        if reply.property_type != incr:
            return reply.property_type, bytes(reply.value) if reply.format == 8 else reply.value
        parts, kind = [], None
        while True:
            e = next_event(lambda e: e.type == X.PropertyNotify and e.atom == prop
                           and e.state == X.PropertyNewValue)
            if e is None:
                return None, None
            reply = window.get_property(prop, X.AnyPropertyType, 0, 1 << 28, delete=True)
            d.flush()
            if not reply.value:
                return kind, b"".join(parts)
            kind = reply.property_type
            parts.append(bytes(reply.value))

    def reply(e, prop):
        e.requestor.send_event(protocol.event.SelectionNotify(
            time=e.time, requestor=e.requestor, selection=e.selection, target=e.target, property=prop))
        d.flush()

    saved, owner, serving, sending = {}, None, False, {}
    while True:
        e = queued.pop(0) if queued else next_event(lambda e: True, timeout=0.05)
        if e is None:
            # The saved clipboard is taken over once its owner has let it go.
            if owner is not None and not serving and d.get_selection_owner(clipboard) != owner:
                window.set_selection_owner(clipboard, X.CurrentTime)
                d.flush()
                serving = True
            continue
        if e.type == X.SelectionRequest and e.selection == manager:
            if e.target == targets_atom:
                e.requestor.change_property(e.property, Xatom.ATOM, 32, [targets_atom, save_targets])
                reply(e, e.property)
            elif e.target == save_targets and answer:
                owner = d.get_selection_owner(clipboard)
                kind, offered = fetch(targets_atom)
                saved = {}
                for target in offered or []:
                    name = d.get_atom_name(target)
                    if name not in NOT_DATA:
                        kind, data = fetch(target)
                        if data is not None:
                            saved[target] = (kind, data)
                reply(e, e.property)
                print("saved", *("%s=%d" % (d.get_atom_name(t), len(v[1])) for t, v in saved.items()),
                      flush=True)
        elif e.type == X.SelectionRequest and e.selection == clipboard and serving:
            prop = e.property or e.target
            if e.target == targets_atom:
                e.requestor.change_property(prop, Xatom.ATOM, 32, [targets_atom, *saved])
            elif e.target in saved:
                kind, data = saved[e.target]
                if len(data) < CHUNK:
                    e.requestor.change_property(prop, kind, 8, data)
                else:
                    e.requestor.change_attributes(event_mask=X.PropertyChangeMask)
                    e.requestor.change_property(prop, incr, 32, [len(data)])
                    sending[(e.requestor.id, prop)] = (e.requestor, kind, data, 0)
            else:
                prop = X.NONE
            reply(e, prop)
        elif e.type == X.PropertyNotify and e.state == X.PropertyDelete and (e.window.id, e.atom) in sending:
            requestor, kind, data, offset = sending[(e.window.id, e.atom)]
            chunk = data[offset:offset + CHUNK]
            requestor.change_property(e.atom, kind, 8, chunk)
            if chunk:
                sending[(e.window.id, e.atom)] = (requestor, kind, data, offset + len(chunk))
            else:
                del sending[(e.window.id, e.atom)]
            d.flush()


class ClipboardManagerTest(ProgramTestCase):

    def exit_program(self):
        """Chooses File > Exit and returns the seconds until the program has ended."""
        self.desktop.focus(self.program.window)
        self.key("alt+f")
        self.program.wait_for_popup()
        started = time.monotonic()
        self.key("x")
        self.assertEqual(self.program.wait_for_exit(timeout=15), 0)
        return time.monotonic() - started

    def read_after_exit(self, target):
        """What the clipboard gives for `target` once the manager has taken it over."""
        manager_owner = poll(lambda: self.desktop.clipboard_owner() not in (X.NONE, self.ours) and
                             self.desktop.clipboard_owner(), what="the manager to take the clipboard")
        self.assertNotEqual(manager_owner, self.ours)
        status, data = self.desktop.xclip_read(target, timeout=60)
        self.assertEqual(status, 0, f"nothing in {target} after the program's exit")
        return data

    def test_text_survives_exit(self):
        manager = Manager(self.desktop)
        self.start()
        self.assertEqual(self.copy_text_of_focused_box(), INSTRUCTION_TEXT.encode())
        self.ours = self.desktop.clipboard_owner()
        elapsed = self.exit_program()
        self.assertIn("UTF8_STRING", manager.saved())
        self.assertLess(elapsed, EXIT_BOUND)
        self.assertEqual(self.read_after_exit("UTF8_STRING"), INSTRUCTION_TEXT.encode())

    def test_a_picture_over_16_mb_survives_exit_as_png_and_as_its_jpeg(self):
        manager = Manager(self.desktop)
        drive_e = prepare_drive_e(os.path.join(self.desktop.tmp, "E"))
        jpeg = os.path.join(drive_e, "VB", "qdh_nr_x.jpg")
        make_big_jpeg(jpeg, (6000, 4000))
        self.start(drive_e)
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        self.key("Return", "ctrl+c")
        self.ours = self.desktop.wait_for_new_owner(None, what="the program to copy the picture")
        status, png = self.desktop.xclip_read("image/png", timeout=60)
        self.assertEqual(status, 0)
        self.assertGreater(len(png), 16 << 20)
        elapsed = self.exit_program()
        saved = manager.saved()
        self.assertLess(elapsed, EXIT_BOUND, f"the manager saved {saved}")
        with open(jpeg, "rb") as f:
            original = f.read()
        self.assertEqual(saved.get("image/png"), len(png), f"the manager saved {saved} in {elapsed:.2f} s")
        self.assertEqual(self.read_after_exit("image/png"), png)
        self.assertEqual(self.read_after_exit("image/jpeg"), original)

    def start_copyq(self):
        """Starts CopyQ, a clipboard history that reads every new clipboard, and returns its command."""
        plugins = glob.glob("/usr/lib/copyq/plugins/libitemimage.so") + glob.glob(
            "/usr/lib/*/copyq/plugins/libitemimage.so")
        if not shutil.which("copyq") or not plugins:
            self.skipTest("CopyQ with its image plugin is not installed (scripts/install-deps installs both)")
        home = os.path.join(self.desktop.tmp, "copyq-home")
        os.makedirs(home, exist_ok=True)
        env = self.desktop.environment(QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=home,
                                       XDG_DATA_HOME=home, XDG_RUNTIME_DIR=self.desktop.tmp)
        self.desktop.spawn(["copyq"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def copyq(*args):
            return subprocess.run(["copyq", *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=60)

        try:
            poll(lambda: copyq("size").returncode == 0, timeout=20, what="CopyQ's server")
        except AssertionError:
            self.skipTest("CopyQ's server does not come up on this display")
        return copyq

    def test_copyq_keeps_a_picture_after_exit_and_reads_it_without_freezing_the_window(self):
        copyq = self.start_copyq()
        drive_e = prepare_drive_e(os.path.join(self.desktop.tmp, "E"))
        # CopyQ keeps no PNG of 72 MB (that of 6000 x 4000), from any program.
        make_big_jpeg(os.path.join(drive_e, "VB", "qdh_nr_x.jpg"), (3000, 2000))
        self.start(drive_e)
        self.key("Tab", "Tab", "alt+p")
        self.program.wait_for_popup()
        pinger = Pinger(self.desktop, self.program.window)
        self.key("Return", "ctrl+c")
        self.desktop.wait_for_new_owner(None, what="the program to copy the picture")

        def kept_png():
            data = copyq("read", "image/png", "0").stdout
            return data if data.startswith(b"\x89PNG") else None

        kept = poll(kept_png, timeout=60, what="CopyQ to keep the picture")
        answered, longest = pinger.longest()
        self.assertGreater(answered, 0)
        self.assertLess(longest, 1.0)
        status, png = self.desktop.xclip_read("image/png", timeout=60)
        self.assertEqual(status, 0)
        # CopyQ keeps the picture in a PNG of its own.
        pixels = raw_rgb(png)
        self.assertEqual(raw_rgb(kept), pixels)
        self.assertLess(self.exit_program(), EXIT_BOUND)
        self.assertEqual(raw_rgb(kept_png()), pixels)

    def test_a_manager_that_never_answers_does_not_keep_the_program(self):
        Manager(self.desktop, answer=False)
        self.start()
        self.assertEqual(self.copy_text_of_focused_box(), INSTRUCTION_TEXT.encode())
        self.assertLess(self.exit_program(), EXIT_BOUND)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--manager"]:
        run_manager(sys.argv[2] == "answer")
    else:
        unittest.main()
