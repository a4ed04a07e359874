#!/usr/bin/env python3
"""Simulated booths and a listener on our room client meet in a room of the local media stack: each
booth's translation reaches the listener at the level and pitch it was sent, tracks stay apart, and a
booth that leaves is seen leaving. Runs with the stack that scripts/test starts (skipped without it)."""
import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

SKIP = 77
if len(sys.argv) < 4:
    sys.exit("usage: participants_e2e.py BOOTH LISTENER CREDENTIALS [unittest options]")
BOOTH, LISTENER, CREDENTIALS = sys.argv[1:4]
del sys.argv[1:4]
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


def steady_levels(track, count=2):
    """The last `count` full-second level reports of `track`, once there are that many."""
    def find(lines):
        levels = [l for l in lines if l.get("event") == "level" and l.get("track") == track
                  and l.get("seconds", 0) >= 0.9]
        return levels[-count:] if len(levels) >= count + 1 else None  # the first one may be partial
    return find


class Participants(unittest.TestCase):
    def common(self, room, code):
        return ["--url", os.environ["QV_MEDIA_URL"], "--ca", os.environ["QV_MEDIA_CA"],
                "--credentials", CREDENTIALS, "--room", room, "--language", code]

    def test_booth_translations_reach_a_listener_apart_and_booths_are_seen_leaving(self):
        room = f"e2e-participants-{os.getpid()}"
        listener = Program([LISTENER, *self.common(room, "it"), "--interval-ms", "1000"])
        booths = {
            "it": Program([BOOTH, *self.common(room, "it"), "--tone-hz", "1000", "--tone-dbfs", "-20"]),
            "en": Program([BOOTH, *self.common(room, "en"), "--tone-hz", "700", "--tone-dbfs", "-30"]),
        }
        try:
            for code, booth in booths.items():
                booth.wait_for(lambda ls: [l for l in ls if l.get("event") == "published"], f"booth {code} publishing")
            # A sine of peak P dBFS has an RMS of P - 3.01 dB.
            for code, hz, rms in (("it", 1000, -23.0), ("en", 700, -33.0)):
                with self.subTest(code):
                    levels = listener.wait_for(steady_levels(f"translation-{code}"), f"translation-{code} heard")
                    for level in levels:
                        self.assertAlmostEqual(level["rmsDbfs"], rms, delta=1.5, msg=level)
                        self.assertAlmostEqual(level["frequencyHz"], hz, delta=hz * 0.02, msg=level)
                        self.assertTrue(level["participant"].startswith(f"booth-{code}-"), level)

            rc, err = booths["en"].stop()
            self.assertEqual(rc, 0, err)
            listener.wait_for(lambda ls: [l for l in ls if l.get("event") == "unsubscribed"
                                          and l.get("track") == "translation-en"], "translation-en leaving")
            # The other booth is still heard.
            count = len([l for l in listener.lines if l.get("track") == "translation-it" and l.get("event") == "level"])
            listener.wait_for(lambda ls: len([l for l in ls if l.get("track") == "translation-it"
                                              and l.get("event") == "level"]) > count, "translation-it still heard")
        finally:
            for booth in booths.values():
                booth.stop()
            rc, err = listener.stop()
        self.assertEqual(rc, 0, err)
        self.assertEqual(listener.lines[-1], {"event": "left"})


if __name__ == "__main__":
    if not os.environ.get("QV_MEDIA_STACK"):
        print("media stack not running: scripts/test starts it (scripts/lib/media-stack.sh)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
