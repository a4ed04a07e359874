#!/usr/bin/env python3
"""Simulated booths and a listener on our room client meet in a room of the local media stack: each
booth's translation reaches the listener at the level and pitch it was sent, tracks stay apart, and a
booth that leaves is seen leaving. Runs with the stack that scripts/test starts (skipped without it)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Program, median_level, steady_levels  # noqa: E402

SKIP = 77
if len(sys.argv) < 4:
    sys.exit("usage: participants_e2e.py BOOTH LISTENER CREDENTIALS [unittest options]")
BOOTH, LISTENER, CREDENTIALS = sys.argv[1:4]
del sys.argv[1:4]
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
                    level = median_level(listener.wait_for(steady_levels(f"translation-{code}", count=3),
                                                           f"translation-{code} heard"))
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
