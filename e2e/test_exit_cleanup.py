"""The suite cut short from outside: an interruption (SIGINT, SIGTERM) while
tools run, a report pipe closed by its reader, and a small descriptor limit.
Each must end the run's tool processes and leave nothing in TMPDIR."""

import os
import re
import resource
import signal
import subprocess
import tempfile
import time
import unittest

import harness
import test_cases as cases
from test_cases import SUITE

POSIX_NATIVE = not harness.ON_WINDOWS_BUILD and not harness.EMULATOR and os.path.isdir("/proc")
CLEANED_UP = re.compile(r"\nerror: the run was interrupted \((SIGINT|SIGTERM)\); cleaned up: "
                        r"(\d+) temporary director(?:y|ies) removed, (\d+) child process trees? ended\n")


@unittest.skipUnless(POSIX_NATIVE, "signals and /proc: the native POSIX build")
class ExitCleanup(cases.SuiteRunCase):
    def start_suite(self, args, fault, stdout):
        env = self.base_env()
        env["RUV_STANDIN_FAULT"] = fault
        return subprocess.Popen([harness.exe(SUITE)] + args, stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=subprocess.PIPE, env=env, cwd=self.tmp)

    def wait_for_tools(self, proc, count):
        """Waits until `count` tool processes of this test run."""
        deadline = time.monotonic() + 30
        while len(self.leftover_processes()) < count:
            self.assertIsNone(proc.poll(), "the suite ended before its tools started")
            self.assertLess(time.monotonic(), deadline, "the tools never started")
            time.sleep(0.05)

    def finish(self, proc):
        try:
            _, err = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the suite did not end")
        self.assert_tmp_empty()
        self.assert_no_standin_left()
        return err.decode("utf-8", "replace")

    def test_an_interruption_ends_the_tools_removes_the_homes_and_kills_by_the_signal(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), tempfile.TemporaryFile() as out:
                # Every tool hangs (15 s limit), so two cases are mid-run.
                proc = self.start_suite(["--test-threads", "2"], "hang", out)
                self.wait_for_tools(proc, 2)
                proc.send_signal(sig)
                err = self.finish(proc)
                self.assertEqual(proc.returncode, -sig, err)
                found = CLEANED_UP.search(err)
                self.assertIsNotNone(found, err)
                self.assertEqual(found.group(1), sig.name)
                self.assertEqual(found.group(2), "2", err)
                self.assertEqual(found.group(3), "2", err)
                # No report line the interruption caused: no case ended.
                out.seek(0)
                report = out.read().decode("utf-8", "replace")
                self.assertNotIn("FAILED", report)
                self.assertNotIn(" ... ok", report)

    def test_a_closed_report_pipe_ends_with_101_and_leaves_nothing(self):
        proc = self.start_suite(["--test-threads", "2"], "hang", subprocess.PIPE)
        self.wait_for_tools(proc, 2)
        proc.stdout.read(10)
        proc.stdout.close()
        # The next report line (a case ending at its limit) meets the closed pipe.
        err = self.finish(proc)
        self.assertEqual(proc.returncode, 101, err)
        self.assertIn("error: ", err)

    def test_few_descriptors_leave_nothing(self):
        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))

        for attempt in range(3):
            with self.subTest(attempt=attempt):
                proc = subprocess.run([harness.exe(SUITE)], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      env=self.base_env(), cwd=self.tmp, timeout=120,
                                      preexec_fn=low_limit)
                err = proc.stderr.decode("utf-8", "replace")
                self.assertNotIn("could not remove", err)
                self.assert_tmp_empty()
                self.assert_no_standin_left()


if __name__ == "__main__":
    unittest.main()
