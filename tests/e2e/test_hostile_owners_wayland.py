"""Pasting on native Wayland (weston) from owners of data without end, of
too much data, or that die as they are asked (hostile.py)."""

import unittest

from harness import WAYLAND
from hostile import OWNER_ROWS, owner_cases

HostileOwnersOnWaylandTest = owner_cases("HostileOwnersOnWaylandTest", WAYLAND, OWNER_ROWS)

if __name__ == "__main__":
    unittest.main()
