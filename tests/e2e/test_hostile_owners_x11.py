"""Pasting on X11 from owners of data without end, of too much data, that
die as they are asked, or that list tens of thousands of targets (hostile.py)."""

import unittest

from harness import X11
from hostile import FLOOD_ROWS, OWNER_ROWS, owner_cases

HostileOwnersOnX11Test = owner_cases("HostileOwnersOnX11Test", X11, OWNER_ROWS + FLOOD_ROWS)

if __name__ == "__main__":
    unittest.main()
