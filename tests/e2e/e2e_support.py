"""Helpers of the end-to-end tests: participant processes whose JSON report lines are read as they come."""
import json
import os
import select
import signal
import statistics
import subprocess
import time

# Guards against a hang only; the happy path ends as soon as the reports are in.
DEADLINE_S = 30


class Program:
    """A participant process whose JSON report lines are read as they come."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.PIPE)
        self.buffer = b""
        self.lines = []

    def poll_lines(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if ready:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            self.buffer += chunk
            *complete, self.buffer = self.buffer.split(b"\n")
            for line in complete:
                if line.strip():
                    self.lines.append(json.loads(line))
            return bool(chunk)
        return True

    def wait_for(self, predicate, what):
        end = time.monotonic() + DEADLINE_S
        while time.monotonic() < end:
            found = predicate(self.lines)
            if found:
                return found
            if not self.poll_lines(0.2) and self.proc.poll() is not None:
                break
        raise AssertionError(f"{what}: not reported; got {self.lines[-8:]}; stderr {self.stderr_tail()}")

    def stderr_tail(self):
        if self.proc.poll() is None:
            return "(running)"
        return self.proc.stderr.read().decode(errors="replace")[-2000:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, err = self.proc.communicate(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        for line in (self.buffer + out).split(b"\n"):
            if line.strip():
                self.lines.append(json.loads(line))
        self.buffer = b""
        return self.proc.returncode, err.decode(errors="replace")


def steady_levels(track, count=2, min_seconds=0.9):
    """The last `count` full level reports of `track` (at least `min_seconds` of audio each), once
    there are that many."""
    def find(lines):
        levels = [l for l in lines if l.get("event") == "level" and l.get("track") == track
                  and l.get("seconds", 0) >= min_seconds]
        return levels[-count:] if len(levels) >= count + 1 else None  # the first one may be partial
    return find


def median_level(levels):
    """Median level and pitch of several reports: one report hit by a network glitch does not count."""
    return {"rmsDbfs": statistics.median(l["rmsDbfs"] for l in levels),
            "frequencyHz": statistics.median(l["frequencyHz"] for l in levels),
            "participant": levels[-1]["participant"]}
