"""Colour on a real Windows console: the suite built for Windows, run under wine
inside a pseudo-terminal, where wine gives it a console and shows console text
attributes as colour escapes. Without TERM the suite colours through console
attributes; with its output redirected no colour byte reaches the output."""

import re
import shlex
import shutil
import unittest

import harness

SCRIPT = shutil.which("script")
GREEN_OK = re.compile(rb"\x1b\[32m(?:\x1b\[[0-9;?]*[A-Za-z])*ok")
ANY_COLOUR = re.compile(rb"\x1b\[(?:[0-9;]*;)?(?:3|4|9|10)[0-7]m")


@unittest.skipUnless(harness.ON_WINDOWS_BUILD and harness.EMULATOR,
                     "runs the Windows build under its emulator")
@unittest.skipUnless(SCRIPT, "needs script(1) for a pseudo-terminal")
class WindowsConsoleColourTest(harness.E2ETestCase):
    def run_in_pty(self, args):
        env = self.base_env()
        env.setdefault("WINEDEBUG", "-all")
        command = shlex.join(harness.command(harness.SUITE, args))
        result = harness.run([SCRIPT, "-qec", command, "/dev/null"], env=env, cwd=self.tmp,
                             timeout=300, merge_stderr=True)
        return result.status, result.out_bytes

    def test_console_attributes_colour_the_result_words(self):
        status, out = self.run_in_pty(["--test-threads", "1", "scan_emits_file_drop_event"])
        self.assertEqual(status, 0, out)
        # Both the result line and the summary's "ok" are green.
        self.assertGreaterEqual(len(GREEN_OK.findall(out)), 2, out)

    def test_colour_never_leaves_the_console_plain(self):
        status, out = self.run_in_pty(["--test-threads", "1", "--color", "never",
                                       "scan_emits_file_drop_event"])
        self.assertEqual(status, 0, out)
        self.assertIn(b"ok", out)
        self.assertIsNone(ANY_COLOUR.search(out), out)

    def test_redirected_output_gets_no_colour_bytes(self):
        # Console attributes change nothing in a pipe, even with colour forced.
        result = self.run_exe("file_drop_integration",
                              ["--test-threads", "1", "--color", "always",
                               "scan_emits_file_drop_event"])
        self.assertEqual(result.status, 0, result)
        self.assertIn(b"test scan_emits_file_drop_event ... ok\n", result.out_bytes)
        self.assertNotIn(b"\x1b", result.out_bytes)


if __name__ == "__main__":
    unittest.main()
