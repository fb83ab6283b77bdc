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
import suite_cases as cases
from suite_cases import SUITE

POSIX_NATIVE = not harness.ON_WINDOWS_BUILD and not harness.EMULATOR and os.path.isdir("/proc")
SANITIZED = os.environ.get("FDI_SANITIZED") == "1"
# Entries of the large home the tool leaves (fewer under the sanitizers, where
# making and removing them is slower): made before the suite starts, the tool
# only moves them in, so a loaded machine makes the test slower, never a race
# with a case's time limit.
LITTER = 40_000 if SANITIZED else 150_000
CLEANED_UP = re.compile(r"\nerror: the run was interrupted \((SIGINT|SIGTERM)\); cleaned up: "
                        r"(\d+) temporary director(?:y|ies) removed, (\d+) child process trees? ended\n")


@unittest.skipUnless(POSIX_NATIVE, "signals and /proc: the native POSIX build")
class ExitCleanup(cases.SuiteRunCase):
    def start_suite(self, args, fault, stdout, own_group=False, env_extra=None):
        """Starts the cases that run the tool, which the fault then holds up.
        With `own_group`, the suite leads a process group of its own, as under
        `timeout` or a CI runner, which signal that group."""
        return self.start_exe(SUITE, args + ["--exact", *cases.TOOL_CASES],
                              env_extra={"RUV_STANDIN_FAULT": fault, **(env_extra or {})},
                              stdout=stdout, own_group=own_group)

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

    def test_copies_of_one_interruption_start_one_clean_up(self):
        # timeout, CI runners and kill -- -PGID signal the suite and then its
        # process group: two copies, a few milliseconds apart on a loaded
        # machine (sent together, the kernel merges them and hides the fault).
        for sig in (signal.SIGINT, signal.SIGTERM):
            for attempt in range(3):
                with self.subTest(signal=sig.name, attempt=attempt), \
                        tempfile.TemporaryFile() as out:
                    proc = self.start_suite(["--test-threads", "2"], "hang", out, own_group=True)
                    self.wait_for_tools(proc, 2)
                    proc.send_signal(sig)
                    time.sleep(0.002 * (attempt + 1))
                    try:
                        os.killpg(proc.pid, sig)
                    except ProcessLookupError:
                        pass  # already gone: finish() says how
                    err = self.finish(proc)
                    self.assertEqual(proc.returncode, -sig, err)
                    found = CLEANED_UP.search(err)
                    self.assertIsNotNone(found, err)
                    self.assertEqual(found.group(1), sig.name)

    def start_littering_suite(self, count):
        """Starts the cases on one thread with a tool that leaves a large home:
        `count` names, made here first (by the stand-in's helper, with no time
        limit), which the first tool moves into its home in one step and then
        hangs."""
        ready = os.path.join(self.tmp, "litter-ready")  # the homes' file system
        self.addCleanup(shutil.rmtree, ready, ignore_errors=True)
        made = harness.run(harness.command("ruv-standin", ["__litter", ready, str(count)]),
                           timeout=300)
        self.assertEqual(made.status, 0, made.err_bytes)
        return self.start_suite(["--test-threads", "1"], "litter,hang", subprocess.DEVNULL,
                                env_extra={"RUV_STANDIN_LITTER": ready})

    def wait_for_litter(self, proc):
        """Waits until the one home of this test holds the litter (whole once it is
        there) and returns the home."""
        deadline = time.monotonic() + 110
        while True:
            self.assertIsNone(proc.poll(), "the suite ended before its tool littered")
            self.assertLess(time.monotonic(), deadline, "the tool never littered")
            for name in os.listdir(self.tmp):
                if name.startswith(".tmp") and os.path.isdir(
                        os.path.join(self.tmp, name, "work", "litter")):
                    return os.path.join(self.tmp, name)
            time.sleep(0.02)

    def test_an_interruption_waits_for_the_removal_of_a_large_home(self):
        # The tool leaves a large home and ends; the case's own removal of it
        # is under way when the interruption comes. The exit waits for it: the
        # home is gone (and counted), or named; never left half removed.
        proc = self.start_littering_suite(LITTER)
        home = self.wait_for_litter(proc)
        self.wait_for_tools(proc, 1)
        for tool in self.started_tools():
            os.kill(int(tool), signal.SIGKILL)  # the case ends, and its home goes
        deadline = time.monotonic() + 30
        while self.started_tools():
            self.assertLess(time.monotonic(), deadline, "the tool did not end")
            time.sleep(0.01)
        time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
        try:
            _, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the suite did not end")
        err = err.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, -signal.SIGINT, err)
        found = CLEANED_UP.search(err)
        self.assertIsNotNone(found, err)
        if os.path.exists(home):
            self.assertIn(f"warning: could not remove {home}: ", err)
            shutil.rmtree(home, ignore_errors=True)
        elif "could not remove" not in err:
            # Removed while the exit waited (or before it began): counted.
            self.assertIn(found.group(2), ("0", "1"), err)
        self.assert_tmp_empty()
        self.assert_no_standin_left()

    def hold(self, pid):
        """Stops the process (SIGSTOP) and waits until every thread of it is
        stopped: what it has done can then be looked at, unchanging."""
        os.kill(pid, signal.SIGSTOP)
        deadline = time.monotonic() + 30
        while True:
            states = []
            for task in os.listdir(f"/proc/{pid}/task"):
                try:
                    with open(f"/proc/{pid}/task/{task}/stat", "rb") as f:
                        states.append(f.read().rsplit(b")", 1)[1].split()[0])
                except OSError:
                    pass  # a thread that ended
            if all(state in (b"T", b"t") for state in states):
                return
            self.assertLess(time.monotonic(), deadline, "the suite did not stop")
            time.sleep(0.01)

    def test_a_later_interruption_ends_the_clean_up_at_once(self):
        # A clean-up that takes a while (a large home to remove) and a person
        # who presses Ctrl-C again: the second interruption ends the suite by
        # the signal at once, without waiting for the clean-up. The clean-up has
        # begun once the tool is gone; the suite is then held still (SIGSTOP)
        # and the home looked at: still there, the clean-up is under way, and
        # the second interruption, sent while the suite is held, comes in the
        # middle of it. A clean-up that ended first shows nothing: tried with a
        # larger home.
        for count in (LITTER, 3 * LITTER):
            proc = self.start_littering_suite(count)
            home = self.wait_for_litter(proc)
            self.wait_for_tools(proc, 1)
            proc.send_signal(signal.SIGINT)
            deadline = time.monotonic() + 30
            while self.started_tools():
                self.assertLess(time.monotonic(), deadline, "the interruption ended no tool")
                time.sleep(0.01)
            tools_gone = time.monotonic()
            self.hold(proc.pid)
            still_cleaning = os.path.isdir(home)
            if still_cleaning:
                # Apart from the first by more than the suite's 500 ms, which
                # tell copies of one interruption from a second one.
                time.sleep(max(0.0, tools_gone + 0.7 - time.monotonic()))
                proc.send_signal(signal.SIGINT)
            os.kill(proc.pid, signal.SIGCONT)
            try:
                _, err = proc.communicate(timeout=5 if still_cleaning else 60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                self.fail("a second interruption did not end the clean-up")
            err = err.decode("utf-8", "replace")
            shutil.rmtree(home, ignore_errors=True)
            self.assertEqual(proc.returncode, -signal.SIGINT, err)
            self.assert_no_standin_left()
            if still_cleaning:
                self.assertIsNone(CLEANED_UP.search(err), err)
                return
        self.skipTest("every clean-up ended before the second interruption")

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
        # From a limit that leaves the suite no descriptor beyond its standard
        # streams (it stops before making a home, saying why) up to one that
        # runs every case.
        for limit in (3, 4, 5, 6, 7, 8, 10, 12, 16):
            def low_limit(limit=limit):
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

            with self.subTest(limit=limit):
                proc = self.run_exe(SUITE, preexec_fn=low_limit)
                err = proc.err
                self.assertGreaterEqual(proc.status, 0, err)
                self.assertNotIn("could not remove", err)
                if proc.status == 101 and b"running " not in proc.out_bytes:
                    self.assertIn("error: keep a file descriptor for removing temporary "
                                  "directories: ", err)
                self.assert_tmp_empty()
                self.assert_no_standin_left()

    def run_starved(self, args=(), env_extra=None, preexec_fn=None, reported_may_stay=False):
        """Runs the whole suite; checks that it ended by itself and left nothing.

        With `reported_may_stay`, a directory may stay if the suite named it in
        a "could not remove" warning: with too little memory even the last
        attempt at exit can fail, and then saying so is the promise.
        """
        result = self.run_exe(SUITE, args, env_extra=env_extra, preexec_fn=preexec_fn)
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
