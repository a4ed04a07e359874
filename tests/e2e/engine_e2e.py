#!/usr/bin/env python3
"""The distribution engine QuorvelDistribution, fed over its standard input as the console feeds it,
publishes into a room of the local media stack: a listener hears "floor-audio", "external-<code>" (the
interpreter, fading to the floor when the interpreter falls silent) and "external-raw-<code>"; the engine
counts the listener in its audience lines; its time to "live" is measured for 8 languages; and it holds
32 languages for a minute, frames of 8192 samples at 8000 and 48000 Hz, and 8 languages for two minutes
from a feeder whose clock runs 0.2 % fast or slow.
Runs with the stack that scripts/test starts (skipped without it)."""
import gc
import json
import math
import os
import signal
import statistics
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
# The floor of the runs that count clicks: 4.4 cycles in a 10 ms step, so a step cut out jumps its phase.
FLOOR_HZ = 440
# Clicks heard after steps dropped beyond one in ten steps, and how soon after a step a click is its own.
MAX_CLICKS, STEP_HEARD_MS = 2, 400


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


class RepeatingFeeder(threading.Thread):
    """Writes one frame over and over in real time: n samples per channel at `rate`, channel 0 the
    floor and then one channel per code, each a sine at -20 dBFS whose frequency is moved to a whole
    number of cycles per frame (so every frame is the same bytes and the tone is seamless).
    `ppm`: how fast the feeder's clock runs against the machine's (+2000: 0.2 % fast), as a sound
    card's does. `mark_every` > 0: every channel falls silent for the 5 frames before each
    `mark_every`-th frame, and the time that frame was written is kept in `marks` (frame, monotonic s),
    so that a listener's onsets give the delay from written to heard. `floor_hz`: the floor is instead
    a tone of that frequency whose phase runs on across frames (a few frames repeat), so that a step cut
    out of it shows as a jump of phase, where a whole number of cycles per frame would hide it."""

    GAP_FRAMES = 5

    def __init__(self, pipe, rate, n, hz, ppm=0, mark_every=0, floor_hz=None):
        super().__init__(daemon=True)
        self.pipe, self.rate, self.n = pipe, rate, n
        self.ppm, self.mark_every = ppm, mark_every
        self.hz = [round(f * n / rate) * rate / n for f in hz]
        a = 10 ** (-20 / 20)
        cycle = 1
        if floor_hz:
            self.hz[0] = floor_hz
            cycle = next(c for c in range(1, 101) if (floor_hz * n * c) % rate == 0)
        rest = []
        for f in self.hz[1:]:
            rest.extend(a * math.sin(2 * math.pi * f * k / rate) for k in range(n))
        header = struct.pack("<IIIff", rate, n, len(hz), -40.0, 2.0)
        self.frames = []
        for j in range(cycle):
            floor = [a * math.sin(2 * math.pi * self.hz[0] * (j * n + k) / rate) for k in range(n)]
            samples = floor + rest
            self.frames.append(header + struct.pack(f"<{len(samples)}f", *samples))
        self.silent = header + bytes(4 * len(hz) * n)
        self.marks = []
        self.written = 0  # frames written
        self.running = True
        self.error = None
        self.latest = 0.0  # how far behind its clock the feeder ever was, seconds
        self.dropped = 0  # frames skipped after falling behind

    def run(self):
        period = self.n / self.rate / (1 + self.ppm * 1e-6)
        next_time = time.monotonic() - 2 * period  # two frames ahead, as the console's writer may be
        try:
            while self.running:
                k = self.written
                gap = self.mark_every and k % self.mark_every >= self.mark_every - self.GAP_FRAMES
                self.pipe.write(self.silent if gap else self.frames[k % len(self.frames)])
                self.pipe.flush()
                if self.mark_every and k % self.mark_every == 0 and k > 0:
                    self.marks.append((k, time.monotonic()))
                self.written += 1
                next_time += period
                now = time.monotonic()
                self.latest = max(self.latest, now - next_time - period)
                # Like the console, whose writer keeps at most 8 writes in flight and drops the frames
                # beyond: a feeder that fell behind skips frames instead of bursting them all at once.
                if now - next_time > 4 * period:
                    skipped = int((now - next_time) / period)
                    self.dropped += skipped
                    next_time += skipped * period
                time.sleep(max(0.0, next_time - now))
        except (BrokenPipeError, ValueError, OSError) as e:
            self.error = e


class Engine:
    """The engine as the console runs it; with `log`, its standard error (which the console sends to
    the null device) is kept in `log` line by line."""

    def __init__(self, room, modes, codes, log=False):
        token = subprocess.run([MEDIA_TOKEN, "--credentials", CREDENTIALS, "--room", room,
                                "--identity", f"stage-e2e-{os.getpid()}", "--valid-for", "300"],
                               check=True, capture_output=True, text=True).stdout.strip()
        env = dict(os.environ, SSL_CERT_FILE=os.environ["QV_MEDIA_CA"])
        self.started = time.monotonic()
        self.proc = subprocess.Popen([ENGINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE if log else subprocess.DEVNULL, env=env)
        self.log = []
        self.log_times = []  # monotonic ms at which each line of the log was read
        self.log_reader = threading.Thread(target=self._read_log, daemon=True)
        if log:
            self.log_reader.start()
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

    def _read_log(self):
        for raw in self.proc.stderr:
            self.log_times.append(time.monotonic() * 1000)
            self.log.append(raw.decode(errors="replace").rstrip("\n"))

    def log_tail(self, count):
        """The last lines of the log, once an ended engine's last line is in."""
        if self.proc.poll() is not None and self.log_reader.is_alive():
            self.log_reader.join(timeout=2)
        return self.log[-count:]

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

    def dropped_steps(self):
        return [l for l in self.log if l.startswith("dropped ")]

    def dropped_step_times(self):
        """When each step was dropped, in monotonic ms."""
        return [t for t, l in zip(self.log_times, self.log) if l.startswith("dropped ")]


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


class EngineEnded(AssertionError):
    """The engine ended its run before the test's time was over."""


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


class DistributionEngineAtScale(unittest.TestCase):
    """The largest room the protocol admits, the longest frames, and feeders whose clocks are off the
    machine's, held in real time."""

    def listener(self, room, interval_ms, onsets=False, clicks=False):
        return Program([LISTENER, "--url", os.environ["QV_MEDIA_URL"], "--ca", os.environ["QV_MEDIA_CA"],
                        "--credentials", CREDENTIALS, "--room", room, "--language", "it",
                        "--interval-ms", str(interval_ms)] + (["--onsets"] if onsets else [])
                       + (["--clicks", "floor-audio"] if clicks else []))

    def run_room(self, room, modes, codes, rate, n, seconds, interval_ms, ppm=0, mark_every=0, floor_hz=None):
        """Feeds the engine for `seconds` after "live"; returns the listener, the feeder's tones by
        track, the monotonic time of "live" in ms, the feeder and the engine. With `floor_hz` the floor
        is a tone that shows a cut, and the listener reports the clicks it hears."""
        # The feeder shares this process with the listener's reports: no collector pause may hold it up.
        gc.disable()
        self.addCleanup(gc.enable)
        listener = self.listener(room, interval_ms, onsets=mark_every > 0, clicks=floor_hz is not None)
        self.addCleanup(listener.stop)
        engine = Engine(room, modes, codes, log=True)
        feeder = RepeatingFeeder(engine.proc.stdin, rate, n, [300] + [500 + 100 * i for i in range(len(codes))],
                                 ppm=ppm, mark_every=mark_every, floor_hz=floor_hz)

        def finish():
            feeder.running = False
            engine.stop()
        self.addCleanup(finish)
        engine.wait_state("ready")
        feeder.start()
        live = engine.wait_state("live")
        live_ms = (engine.started + live) * 1000
        tracks = 1 + sum(2 if modes[c] != "system" else 1 for c in codes)
        print(f"{len(codes)} languages ({tracks} tracks), frames of {n} at {rate} Hz, feeder {ppm:+d} ppm: "
              f"live after {live:.1f} s (load {load_average()})", flush=True)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            listener.poll_lines(0.2)
            if engine.proc.poll() is not None:
                raise EngineEnded(f"engine ended {time.monotonic() - engine.started - live:.1f} s after live: "
                                  f"{engine.lines[-3:]}, feeder at most {feeder.latest * 1000:.0f} ms late, "
                                  f"{feeder.dropped} skipped, {len(engine.dropped_steps())} steps dropped; "
                                  f"the engine's log ends {engine.log_tail(6)}")
        self.assertNotIn("error", engine.times, engine.lines[-3:])
        self.assertIsNone(feeder.error)
        print(f"live for {seconds} s (load {load_average()}); feeder at most {feeder.latest * 1000:.0f} ms behind "
              f"its clock, {feeder.dropped} frames skipped; engine dropped {len(engine.dropped_steps())} steps",
              flush=True)
        self.assertLess(feeder.dropped, seconds * self.rate_of(rate, n) * 0.01, "the feeder itself fell behind")
        hz = {"floor-audio": feeder.hz[0]}
        for i, c in enumerate(codes):
            hz[f"external-{c}"] = feeder.hz[i + 1]
            if modes[c] != "system":
                hz[f"external-raw-{c}"] = feeder.hz[i + 1]
        return listener, hz, live_ms, feeder, engine

    @staticmethod
    def rate_of(rate, n):
        return rate / n  # frames per second

    def floor_clicks(self, listener, engine, live_ms):
        """The clicks heard in the floor's tone from 3 s after "live" (a fresh subscription's start),
        told beside the steps the engine dropped; returns the check for them. A step is joined smoothly,
        so few steps may be followed by a click, within the time their audio takes to be heard (written
        to heard is some 100 ms); clicks away from any step (a host's stall holds the listener's packets
        back, and its decoder conceals) are told, not the engine's."""
        clicks = [l for l in listener.lines if l.get("event") == "click" and l["track"] == "floor-audio"
                  and l["monotonicMs"] > live_ms + 3000]
        steps = engine.dropped_step_times()
        after_step = [c for c in clicks if any(0 <= c["monotonicMs"] - t <= STEP_HEARD_MS for t in steps)]
        print(f"{len(clicks)} clicks heard in the floor's {FLOOR_HZ} Hz tone, {len(after_step)} of them within "
              f"{STEP_HEARD_MS} ms of one of the {len(steps)} steps dropped "
              f"({[c['overMedianDb'] for c in clicks][:12]} dB over the median)", flush=True)
        return lambda: self.assertLessEqual(len(after_step), MAX_CLICKS + len(steps) // 10,
                                            f"a step is joined smoothly, so few steps may click: {after_step}")

    def assert_heard(self, listener, track, hz):
        with self.subTest(track):
            level = median_level(listener.wait_for(steady_levels(track, count=5, min_seconds=0.2), f"{track} heard"))
            self.assertAlmostEqual(level["frequencyHz"], hz, delta=max(15, hz * 0.03), msg=level)
            # A sine of peak -20 dBFS has an RMS of -23 dBFS.
            self.assertAlmostEqual(level["rmsDbfs"], -23.0, delta=1.5, msg=level)

    def test_thirty_two_languages_in_every_mode_for_a_minute(self):
        codes = [f"l{chr(97 + i % 26)}-{i}" for i in range(32)]
        modes = {c: "system" if i < 2 else "quorvel" if i % 2 else "dry" for i, c in enumerate(codes)}
        # Fed by a clock 0.2 % fast: the engine sheds the surplus. One room, live for the whole minute.
        listener, hz, live_ms, _, engine = self.run_room(f"e2e-engine32-{os.getpid()}", modes, codes, RATE, BLOCK,
                                                         60, 500, ppm=2000, floor_hz=FLOOR_HZ)
        heard = {l["track"] for l in listener.lines if l.get("event") == "level" and l.get("seconds", 0) > 0}
        self.assertEqual(heard, set(hz), "every published track reaches the listener")
        quorvel, dry, system, last = codes[3], codes[2], codes[0], codes[-1]
        for track in ["floor-audio", f"external-{system}", f"external-{quorvel}", f"external-raw-{quorvel}",
                      f"external-{dry}", f"external-raw-{dry}", f"external-{last}", f"external-raw-{last}"]:
            self.assert_heard(listener, track, hz[track])
        self.floor_clicks(listener, engine, live_ms)()

    def drift(self, ppm, seconds=120):
        """Eight languages for `seconds` with the feeder's clock `ppm` off the machine's: the engine stays
        live, every track is heard, the delay from written to heard stays within 60 ms of where it began,
        and what the engine drops fits the surplus."""
        codes = ["it", "en", "fr", "de", "es", "pt", "nl", "pl"]
        modes = {c: "quorvel" for c in codes}
        room = f"e2e-engine-drift-{'fast' if ppm > 0 else 'slow'}-{os.getpid()}"
        listener, hz, live_ms, feeder, engine = self.run_room(room, modes, codes, RATE, BLOCK, seconds, 500, ppm=ppm,
                                                              mark_every=200, floor_hz=FLOOR_HZ)
        assert_few_clicks = self.floor_clicks(listener, engine, live_ms)
        for track, f in hz.items():
            self.assert_heard(listener, track, f)

        # Each mark: the first onset on each track within a second of its writing; the median over tracks.
        onsets = {}
        for l in listener.lines:
            if l.get("event") == "onset":
                onsets.setdefault(l["track"], []).append(l["monotonicMs"])
        delays = []
        for _, written in feeder.marks:
            w = written * 1000
            heard = [next((o for o in onsets.get(t, []) if w < o < w + 1000), None) for t in hz]
            heard = [h - w for h in heard if h is not None]
            if len(heard) * 2 > len(hz):
                delays.append((w, statistics.median(heard)))
        self.assertGreater(len(delays), seconds // 2 * 0.8, f"marks heard: {len(delays)} of {len(feeder.marks)}")
        start = statistics.median(d for w, d in delays if live_ms + 4000 <= w <= live_ms + 16000)
        end = statistics.median(d for w, d in delays if w >= live_ms + (seconds - 12) * 1000)
        steps = len(engine.dropped_steps())
        surplus_ms = ppm * 1e-6 * seconds * 1000
        print(f"feeder {ppm:+d} ppm: written-to-heard delay {start:.0f} ms at the start, {end:.0f} ms at the end "
              f"(range {min(d for _, d in delays):.0f}-{max(d for _, d in delays):.0f} ms over {len(delays)} marks); "
              f"{steps} steps of 10 ms dropped against a surplus of {surplus_ms:.0f} ms "
              f"({feeder.dropped} frames skipped by the feeder)", flush=True)
        self.assertLess(abs(end - start), 60, delays)
        # Beyond the surplus only what stalls of the host added; at most the bound's worth is kept.
        self.assertLessEqual(steps * 10, max(surplus_ms, 0) + 100, engine.dropped_steps())
        # Frames the feeder skipped on a stalled host are surplus never written.
        fed_surplus_ms = surplus_ms - feeder.dropped * BLOCK * 1000 / RATE
        if fed_surplus_ms > 0:
            self.assertGreaterEqual(steps * 10, fed_surplus_ms - 80, engine.dropped_steps())
        assert_few_clicks()

    def test_feeder_clock_fast_by_two_per_mille_for_two_minutes(self):
        self.drift(+2000)

    def test_feeder_clock_slow_by_two_per_mille_for_two_minutes(self):
        self.drift(-2000)

    def long_frames(self, rate):
        codes = ["it", "en"]
        modes = {"it": "quorvel", "en": "dry"}
        listener, hz, live_ms, _, _ = self.run_room(f"e2e-engine-long{rate}-{os.getpid()}", modes, codes, rate, 8192,
                                                    20, 250)
        for track, f in hz.items():
            self.assert_heard(listener, track, f)
            with self.subTest(track, check="never silent"):
                # From 3 s after "live" (the first frames meet a fresh subscription) to the end.
                reports = [l for l in listener.lines if l.get("event") == "level" and l.get("track") == track
                           and l["monotonicMs"] > live_ms + 3000]
                self.assertGreater(len(reports), 40)
                self.assertLessEqual(max(l["quietMs"] for l in reports), 100, reports)
                self.assertGreater(min(l["seconds"] for l in reports), 0.15, reports)

    def test_long_frames_at_8000_hz_reach_every_track(self):
        self.long_frames(8000)

    def test_long_frames_at_48000_hz_reach_every_track(self):
        self.long_frames(48000)


if __name__ == "__main__":
    if not os.environ.get("QV_MEDIA_STACK"):
        print("media stack not running: scripts/test starts it (scripts/lib/media-stack.sh)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
