"""Pasting on native Wayland (weston) from owners that trickle one byte
every 4 s or never write: the window waits visibly and keeps taking input
(hostile.py)."""

import unittest

from harness import WAYLAND
from hostile import WAIT_ROWS, owner_cases

HostileWaitsOnWaylandTest = owner_cases("HostileWaitsOnWaylandTest", WAYLAND, WAIT_ROWS)

if __name__ == "__main__":
    unittest.main()
