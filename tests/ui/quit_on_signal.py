"""SIGINT and SIGTERM close the console's window like the operator would: the program ends by itself
with status 0 instead of being killed mid-session."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = sys.argv.pop(1)


def catches(pid, signum):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) >> (signum - 1) & 1)
    return False


class QuitOnSignal(unittest.TestCase):
    def test_each_signal_ends_the_program_cleanly(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name), tempfile.TemporaryDirectory() as home:
                env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=home)
                program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, text=True)
                try:
                    # Signalled only once its handler is in place, so the test never races start-up.
                    deadline = time.monotonic() + 120
                    while not catches(program.pid, signum):
                        if program.poll() is not None:
                            self.fail("ended before it was signalled: " + program.stderr.read())
                        self.assertLess(time.monotonic(), deadline, "the handler was never installed")
                        time.sleep(0.05)
                    program.send_signal(signum)
                    _, errors = program.communicate(timeout=120)
                    self.assertEqual(program.returncode, 0, errors)
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()
                    program.stderr.close()


if __name__ == "__main__":
    unittest.main()
