"""Waiting for conditions and stopping what the tests started."""

import os
import signal
import subprocess
import time


# Generous: a loaded machine running many displays at once can take seconds
# where an idle one takes milliseconds, and a poll ends as soon as it holds.
TIMEOUT = 20.0
_POLL_INTERVAL = 0.05


def poll(probe, timeout=TIMEOUT, what="the condition", describe=None):
    """Calls probe until it returns a true value and returns that value.

    Fails the test when `timeout` seconds pass first; `describe` may add the
    state that was seen to the message.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            message = f"timed out after {timeout:g} s waiting for {what}"
            if describe:
                message += "\n" + describe()
            raise AssertionError(message)
        time.sleep(_POLL_INTERVAL)


def _stop_group(process, grace=3.0):
    """Ends the process group that `process` leads, stopped members included."""
    if process is None:
        return
    # Asked first (and woken, should it be stopped), then killed.
    for signals in ((signal.SIGTERM, signal.SIGCONT), (signal.SIGKILL,)):
        for sig in signals:
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass


# Desktops not yet closed, for the case that the test run itself is
# terminated before the tests' own clean-ups can run.
_open_desktops = set()


def _stop_everything_and_exit(signum, frame):
    for desktop in list(_open_desktops):
        desktop.close()
    os._exit(128 + signum)


signal.signal(signal.SIGTERM, _stop_everything_and_exit)
signal.signal(signal.SIGHUP, _stop_everything_and_exit)


# Pictures ------------------------------------------------------------------
