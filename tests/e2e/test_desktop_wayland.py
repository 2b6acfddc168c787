"""Every clipboard case against every peer on native Wayland (weston), and start-up there."""

import re
import unittest

from desktops import clipboard_cases
from harness import WAYLAND, ProgramTestCase, poll
from peers import TEXT, WlClipboard

# GTK 3 on Wayland reads text/plain;charset=utf-8 and turns CR LF and a lone
# CR into LF; it does so with wl-copy as the owner too, which also offers
# UTF8_STRING, so no choice of types on the program's side keeps the bytes.
_GTK_TURNS_BREAKS_INTO_LF = "GTK 3 on Wayland turns CR LF and lone CR into LF when it reads text"

# Rows that fail today, each with the reason.
EXPECTED_FAILURES = {
    "test_out_crlf_gtk": _GTK_TURNS_BREAKS_INTO_LF,
    "test_out_cr_gtk": _GTK_TURNS_BREAKS_INTO_LF,
    "test_out_10mib_gtk": _GTK_TURNS_BREAKS_INTO_LF,
}

WaylandClipboardTest = clipboard_cases(WAYLAND, EXPECTED_FAILURES)

_GET_DATA_DEVICE = re.compile(r"-> wl_data_device_manager@\d+\.get_data_device\(new id wl_data_device@(\d+)")
_DATA_OFFER = re.compile(r"^\[[^]]*\]\s+wl_data_device@(\d+)\.data_offer\(new id wl_data_offer@(\d+)\)")
_SELECTION = re.compile(r"^\[[^]]*\]\s+wl_data_device@(\d+)\.selection\(")
_OFFER_DESTROY = re.compile(r"-> wl_data_offer@(\d+)\.destroy\(\)")


def data_devices(log):
    """For each data device the program made: (selections it has handled, offers it still holds)."""
    handled, held = {}, {}
    for line in log.splitlines():
        if found := _GET_DATA_DEVICE.search(line):
            handled[found[1]], held[found[1]] = 0, set()
        elif (found := _DATA_OFFER.search(line)) and found[1] in held:
            held[found[1]].add(found[2])
        elif (found := _SELECTION.search(line)) and found[1] in handled:
            handled[found[1]] += 1
        elif found := _OFFER_DESTROY.search(line):
            for offers in held.values():
                offers.discard(found[1])
    return {device: (handled[device], len(held[device])) for device in handled}


class StartUpOnWaylandTest(ProgramTestCase):

    desktop_kind = WAYLAND

    # The clear in Load goes out with no input serial, and weston ignores a
    # selection of nothing in any case: the program empties it again at the
    # first keyboard focus.
    def test_start_up_empties_text_that_another_program_put_on_the_clipboard(self):
        clipboard = WlClipboard()
        clipboard.own(self.desktop, TEXT, "别的程序的文本\r\n".encode())
        self.assertEqual(clipboard.read(self.desktop, TEXT), (0, "别的程序的文本\r\n".encode()))
        self.start()
        # The window may have the keyboard a moment before Qt has made it
        # active, which is when the program empties the clipboard.
        self.desktop.wait_for_program_clipboard(0, what="the program to empty the clipboard")
        status, data = clipboard.read(self.desktop, TEXT)
        self.assertNotEqual(status, 0, f"wl-paste still read {data!r}")
        self.assertEqual(data, b"")

    # The compositor sends every data device of the program an offer for
    # each new selection; one that nobody dispatches keeps them all, for the
    # whole session.
    def test_every_data_device_lets_go_of_the_offers_it_is_sent(self):
        self.start()
        clipboard = WlClipboard()
        copies = 3
        for n in range(copies):
            entered = self.program.keyboard_enters()
            clipboard.own(self.desktop, TEXT, f"第{n}次".encode())
            # The compositor sends the selection when the keyboard comes back.
            poll(lambda: self.program.keyboard_enters() > entered, what="the keyboard to come back",
                 describe=self.desktop.describe)

        # An offer is announced before the selection that names it: the
        # log is read again until no device is between the two.
        def settled():
            devices = data_devices(self.program.log())
            done = all(handled >= copies and held <= 1 for handled, held in devices.values())
            return devices if done else None

        try:
            devices = poll(settled, timeout=5, what="every data device's last selection")
        except AssertionError:
            devices = data_devices(self.program.log())
        self.assertGreaterEqual(len(devices), 2, "the program's own data device is missing")
        for device, (handled, held) in devices.items():
            with self.subTest(device=device):
                self.assertGreaterEqual(handled, copies, "the device's events are not dispatched")
                self.assertLessEqual(held, 1, "the device keeps offers of earlier selections")


if __name__ == "__main__":
    unittest.main()
