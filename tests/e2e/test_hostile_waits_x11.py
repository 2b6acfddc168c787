"""Pasting on X11 from owners that trickle one byte every 4 s or never
answer: the window waits visibly and keeps taking input (hostile.py)."""

import unittest

from harness import X11
from hostile import WAIT_ROWS, owner_cases

HostileWaitsOnX11Test = owner_cases("HostileWaitsOnX11Test", X11, WAIT_ROWS)

if __name__ == "__main__":
    unittest.main()
