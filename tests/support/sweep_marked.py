#!/usr/bin/env python3
"""Stops every process whose environment holds the entry ENTRY (NAME=value),
except the pids given after it: what a test wrapper started and what those
programs started in turn, daemons that left their parent included.

    sweep_marked.py ENTRY [pid to spare ...]

TERM first; whatever is still there after a second gets KILL.
"""
import os
import signal
import sys
import time


def marked(entry: bytes, spare: set[int]) -> list[int]:
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in spare:
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if entry in f.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass  # gone already, or not ours to read
    return found


def main() -> int:
    entry = sys.argv[1].encode()
    spare = {int(p) for p in sys.argv[2:]} | {os.getpid()}
    for sig, pause in ((signal.SIGTERM, 1.0), (signal.SIGKILL, 0.0)):
        pids = marked(entry, spare)
        if not pids:
            return 0
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + pause
        while time.monotonic() < deadline and marked(entry, spare):
            time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
