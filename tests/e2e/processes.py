"""Waiting for conditions and stopping what the tests started."""

import os
import re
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
    # Asked first (and woken, should it be stopped), then killed. Each time
    # the whole group is waited for, not the leader alone: a compositor run
    # under dbus-run-session outlives its leader for a moment, and whatever
    # it leaves behind (an X display's lock) is only stale once it is gone.
    for signals in ((signal.SIGTERM, signal.SIGCONT), (signal.SIGKILL,)):
        for sig in signals:
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while True:
            process.poll()
            if not _live_members(process.pid):
                return
            if time.monotonic() >= deadline:
                break
            time.sleep(0.02)


def _live_members(group):
    """Whether any process of `group` is still running (not just unreaped).

    A member that ended is a zombie until whoever adopted it reaps it, which
    may take a while; it holds nothing any more.
    """
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
        fields = stat[stat.rindex(b")") + 2:].split()
        if int(fields[2]) == group and fields[0] != b"Z":
            return True
    return False


def remove_stale_x_locks():
    """Removes the lock files and sockets of X displays whose server is gone.

    A display server killed before it could clean up leaves its lock file
    and socket in /tmp, owned by the user that ran it. An X server run by
    root takes such a display over, but one run by another user (sway's
    Xwayland here) can remove neither in the sticky /tmp and takes them for
    a display in use: enough of them and it finds no display at all.
    """
    for name in os.listdir("/tmp"):
        match = re.fullmatch(r"\.X(\d+)-lock", name)
        if not match:
            continue
        lock = os.path.join("/tmp", name)

        def owner():
            try:
                with open(lock, "rb") as f:
                    return int(f.read().strip() or b"0")
            except (OSError, ValueError):
                return 0

        pid = owner()
        # A lock being written has no pid yet and is left alone.
        if pid <= 0:
            continue
        try:
            os.kill(pid, 0)
            continue
        except ProcessLookupError:
            pass
        except PermissionError:
            continue
        if owner() != pid:
            continue
        for path in (lock, f"/tmp/.X11-unix/X{match.group(1)}"):
            try:
                os.unlink(path)
            except OSError:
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
