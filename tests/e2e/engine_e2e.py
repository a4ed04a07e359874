#!/usr/bin/env python3
"""The distribution engine QuorvelDistribution, fed over its standard input as the console feeds it,
publishes into a room of the local media stack: a listener hears "floor-audio", "external-<code>" (the
interpreter, fading to the floor when the interpreter falls silent) and "external-raw-<code>"; the engine
counts the listener in its audience lines; and its time to "live" is measured for 8 languages.
Runs with the stack that scripts/test starts (skipped without it)."""
import json
import math
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import DEADLINE_S, Program, median_level, steady_levels  # noqa: E402

SKIP = 77
if len(sys.argv) < 5:
    sys.exit("usage: engine_e2e.py ENGINE LISTENER MEDIA_TOKEN CREDENTIALS [unittest options]")
ENGINE, LISTENER, MEDIA_TOKEN, CREDENTIALS = sys.argv[1:5]
del sys.argv[1:5]
RATE, BLOCK = 48000, 480


class Feeder(threading.Thread):
    """Writes frames in real time: channel 0 the floor, then one channel per code; each channel a sine
    whose frequency and peak come from `tones` (code → (Hz, dBFS), "floor" for channel 0); a code set
    to None is silent."""

    def __init__(self, pipe, codes, tones):
        super().__init__(daemon=True)
        self.pipe, self.codes, self.tones = pipe, codes, dict(tones)
        self.lock = threading.Lock()
        self.running = True
        self.error = None

    def set_tone(self, code, tone):
        with self.lock:
            self.tones[code] = tone

    def run(self):
        n = 0
        # Two frames ahead of the clock, so that a late wake-up never starves the engine (whose queue
        # holds 8 frames).
        next_time = time.monotonic() - 2 * BLOCK / RATE
        try:
            while self.running:
                with self.lock:
                    tones = [self.tones.get(c) for c in ["floor", *self.codes]]
                samples = []
                for tone in tones:
                    if tone is None:
                        samples.extend([0.0] * BLOCK)
                    else:
                        hz, dbfs = tone
                        a = 10 ** (dbfs / 20)
                        samples.extend(a * math.sin(2 * math.pi * hz * (n + i) / RATE) for i in range(BLOCK))
                header = struct.pack("<IIIff", RATE, BLOCK, len(tones), -40.0, 2.0)
                self.pipe.write(header + struct.pack(f"<{len(samples)}f", *samples))
                self.pipe.flush()
                n += BLOCK
                next_time += BLOCK / RATE
                time.sleep(max(0.0, next_time - time.monotonic()))
        except (BrokenPipeError, ValueError, OSError) as e:
            self.error = e


class Engine:
    def __init__(self, room, modes, codes):
        token = subprocess.run([MEDIA_TOKEN, "--credentials", CREDENTIALS, "--room", room,
                                "--identity", f"stage-e2e-{os.getpid()}", "--valid-for", "300"],
                               check=True, capture_output=True, text=True).stdout.strip()
        env = dict(os.environ, SSL_CERT_FILE=os.environ["QV_MEDIA_CA"])
        self.started = time.monotonic()
        self.proc = subprocess.Popen([ENGINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        config = {"url": os.environ["QV_MEDIA_URL"], "token": token, "modes": modes, "codes": codes,
                  "threshold": -40, "hold": 2}
        self.proc.stdin.write((json.dumps(config, separators=(",", ":")) + "\n").encode())
        self.proc.stdin.flush()
        self.lines = []
        self.times = {}
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = json.loads(raw)
            self.lines.append(line)
            if "state" in line:
                self.times.setdefault(line["state"], time.monotonic() - self.started)

    def wait_state(self, state):
        end = time.monotonic() + DEADLINE_S
        while time.monotonic() < end and state not in self.times:
            if "error" in self.times:
                break
            time.sleep(0.02)
        if state not in self.times:
            raise AssertionError(f"engine never reported {state}: {self.lines}")
        return self.times[state]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        self.reader.join(timeout=DEADLINE_S)
        self.proc.stdout.close()
        return self.proc.returncode


def last_level(track, after):
    def find(lines):
        levels = [l for l in lines[after:] if l.get("event") == "level" and l.get("track") == track
                  and l.get("seconds", 0) >= 0.2]
        return levels[-1] if levels else None
    return find


class DistributionEngine(unittest.TestCase):
    def listener(self, room, code):
        return Program([LISTENER, "--url", os.environ["QV_MEDIA_URL"], "--ca", os.environ["QV_MEDIA_CA"],
                        "--credentials", CREDENTIALS, "--room", room, "--language", code, "--interval-ms", "500"])

    def test_listener_hears_floor_language_and_raw_tracks_with_autofloor(self):
        room = f"e2e-engine-{os.getpid()}"
        codes = ["it", "en"]
        listener = self.listener(room, "it")
        engine = Engine(room, {"it": "quorvel", "en": "system"}, codes)
        feeder = None
        try:
            engine.wait_state("ready")
            feeder = Feeder(engine.proc.stdin, codes, {"floor": (440, -20), "it": (1000, -20), "en": (700, -20)})
            feeder.start()
            engine.wait_state("live")
            # A sine of peak P dBFS has an RMS of P - 3.01 dB.
            expected = {"floor-audio": 440, "external-it": 1000, "external-raw-it": 1000, "external-en": 700}
            for track, hz in expected.items():
                with self.subTest(track):
                    level = median_level(listener.wait_for(steady_levels(track, count=3, min_seconds=0.4),
                                                           f"{track} heard"))
                    self.assertAlmostEqual(level["frequencyHz"], hz, delta=hz * 0.03, msg=level)
                    self.assertAlmostEqual(level["rmsDbfs"], -23.0, delta=1.5, msg=level)
            self.assertFalse([l for l in listener.lines if l.get("track") == "external-raw-en"],
                             "mode system publishes no raw track")

            # The interpreter falls silent: after the hold, external-it carries the floor; the raw track
            # carries the silence.
            mark = len(listener.lines)
            feeder.set_tone("it", None)
            floor_in_it = listener.wait_for(
                lambda ls: (l := last_level("external-it", mark)(ls)) and abs(l["frequencyHz"] - 440) < 15
                and l["rmsDbfs"] > -30 and l, "external-it fading to the floor")
            self.assertAlmostEqual(floor_in_it["frequencyHz"], 440, delta=15)
            raw = listener.wait_for(lambda ls: (l := last_level("external-raw-it", mark)(ls)) and
                                    l["rmsDbfs"] < -60 and l, "external-raw-it silent")
            self.assertLess(raw["rmsDbfs"], -60)

            audience = [json.loads(l["audience"]) for l in engine.lines if "audience" in l]
            self.assertIn({"total": 1, "byLanguage": {"it": 1}}, audience)
        finally:
            if feeder:
                feeder.running = False
            engine.stop()
            listener.stop()
            states = [l for l in engine.lines if "state" in l]
            if states[-1:] == [{"state": "error"}]:
                print(f"engine ended early: {states} {feeder.error if feeder else ''}", flush=True)

    def test_time_to_live_for_eight_languages(self):
        room = f"e2e-engine8-{os.getpid()}"
        codes = ["it", "en", "fr", "de", "es", "pt", "nl", "pl"]
        engine = Engine(room, {c: "quorvel" for c in codes}, codes)
        feeder = None
        try:
            ready = engine.wait_state("ready")
            feeder = Feeder(engine.proc.stdin, codes, {"floor": (440, -20), **{c: (1000, -20) for c in codes}})
            feeder.start()
            live = engine.wait_state("live")
            print(f"engine with {len(codes)} languages: ready after {ready * 1000:.0f} ms, "
                  f"live after {live * 1000:.0f} ms ({2 * len(codes) + 1} tracks)", flush=True)
            self.assertLess(live, 15.0)
        finally:
            if feeder:
                feeder.running = False
            engine.stop()


if __name__ == "__main__":
    if not os.environ.get("QV_MEDIA_STACK"):
        print("media stack not running: scripts/test starts it (scripts/lib/media-stack.sh)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
