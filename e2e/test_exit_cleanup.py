"""The suite cut short or starved from outside: an interruption (SIGINT,
SIGTERM) while tools run, a report pipe closed by its reader, a small
descriptor limit, a terminal description that is a FIFO, an address-space
limit, and SIGKILL. Each run must end, die by no signal it was not sent, leave
no tool process running and (but after SIGKILL) nothing in TMPDIR. A small
worker stack is checked the same way with the cases (test_cases)."""

import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import harness
import test_cases as cases
from test_cases import SUITE

POSIX_NATIVE = not harness.ON_WINDOWS_BUILD and not harness.EMULATOR and os.path.isdir("/proc")
SANITIZED = os.environ.get("FDI_SANITIZED") == "1"
CLEANED_UP = re.compile(r"\nerror: the run was interrupted \((SIGINT|SIGTERM)\); cleaned up: "
                        r"(\d+) temporary director(?:y|ies) removed, (\d+) child process trees? ended\n")


@unittest.skipUnless(POSIX_NATIVE, "signals and /proc: the native POSIX build")
class ExitCleanup(cases.SuiteRunCase):
    def start_suite(self, args, fault, stdout):
        """Starts the cases that run the tool, which the fault then holds up."""
        env = self.base_env()
        env["RUV_STANDIN_FAULT"] = fault
        return subprocess.Popen([harness.exe(SUITE)] + args + ["--exact", *cases.TOOL_CASES],
                                stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=subprocess.PIPE, env=env, cwd=self.tmp)

    def started_tools(self):
        """This test's processes that run the tool: a child between its start and
        its exec still runs the suite's program, and its run is not yet known."""
        tools = []
        for pid in self.leftover_processes():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"ruv-standin" in f.read().split(b"\0")[0]:
                        tools.append(pid)
            except OSError:
                pass
        return tools

    def wait_for_tools(self, proc, count):
        """Waits until `count` tool processes of this test run."""
        deadline = time.monotonic() + 30
        while len(self.started_tools()) < count:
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
                self.assertGreaterEqual(proc.returncode, 0, err)
                self.assertNotIn("could not remove", err)
                self.assert_tmp_empty()
                self.assert_no_standin_left()

    def run_starved(self, args=(), env_extra=None, preexec_fn=None, reported_may_stay=False):
        """Runs the whole suite; checks that it ended by itself and left nothing.

        With `reported_may_stay`, a directory may stay if the suite named it in
        a "could not remove" warning: with too little memory even the last
        attempt at exit can fail, and then saying so is the promise.
        """
        env = self.base_env()
        env.update(env_extra or {})
        proc = subprocess.run([harness.exe(SUITE)] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=self.tmp, timeout=120, preexec_fn=preexec_fn)
        result = harness.Result(proc)
        self.assertGreaterEqual(result.status, 0, result)
        if reported_may_stay:
            for name in sorted(os.listdir(self.tmp)):
                path = os.path.join(self.tmp, name)
                self.assertIn(f"warning: could not remove {path}: ", result.err,
                              f"{name} left behind without a word")
                shutil.rmtree(path, ignore_errors=True)
        self.assert_tmp_empty()
        self.assert_no_standin_left()
        return result

    def test_a_terminal_description_that_is_a_fifo_counts_as_none(self):
        terminfo = tempfile.mkdtemp(prefix="fdi-e2e-terminfo-")
        self.addCleanup(shutil.rmtree, terminfo, ignore_errors=True)
        os.mkdir(os.path.join(terminfo, "f"))
        os.mkfifo(os.path.join(terminfo, "f", "fifo"))
        for color in ("never", "always"):
            with self.subTest(color=color):
                result = self.run_starved(["--color", color],
                                          {"TERMINFO": terminfo, "TERM": "fifo"})
                self.assertEqual(result.status, 0, result)

    @unittest.skipIf(SANITIZED, "sanitizer runtimes cannot start under an address-space limit")
    def test_an_address_space_limit_fails_cases_saying_so(self):
        # Which step runs short (the suite, a reader, or the tool itself) depends
        # on timing, so no limit is sure to fail a case for memory; the launcher's
        # unit tests pin the message. Here: whatever runs short, the suite ends,
        # names what ran out and leaves nothing behind without naming it. Every
        # case it lists as failed has a failure section that says something.
        for mib in (8, 9, 11, 16, 17, 18, 19, 24):
            def limit(mib=mib):
                resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))

            with self.subTest(limit_mib=mib):
                result = self.run_starved(preexec_fn=limit, reported_may_stay=True)
                self.assertIn(result.status, (0, 101), result)
                self.assertNotIn("bad_alloc", result.out + result.err)
                # The stand-in always leaves its event: a case that found none
                # could not read the spool, and must say why.
                for section in result.out.split("\n---- ")[1:]:
                    if "got 0 bodies: []" in section or "bodies=[]" in section:
                        self.assertIn("note: the spool was not read in full: ", section)
                listed = re.search(r"\n\nfailures:\n((?:    \S+\n)+)\ntest result: ", result.out)
                for name in (listed[1].split() if listed else []):
                    section = re.search(rf"\n---- {re.escape(name)} stdout ----\n(.+?)\n\n",
                                        result.out, re.S)
                    self.assertIsNotNone(section, f"{name} failed without a section:\n{result}")

    def test_sigkill_of_the_suite_takes_its_tools_with_it(self):
        proc = self.start_suite(["--test-threads", "2"], "hang", subprocess.DEVNULL)
        try:
            self.wait_for_tools(proc, 2)
        finally:
            proc.kill()
            proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        # The sandbox homes stay: nothing can remove them.
        self.assert_no_standin_left()


if __name__ == "__main__":
    unittest.main()
