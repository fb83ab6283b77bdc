"""The five active cases against the stand-in tool: a default run passes, and
each way the tool can misbehave fails its case with the exact message.

The stand-in misbehaves on request (RUV_STANDIN_FAULT). Every run goes through
the built suite with one worker thread and an exact filter, and is followed by
two checks: nothing is left in the private temporary directory, and no
stand-in process is still running."""

import glob
import os
import re
import sqlite3
import subprocess
import time
import unittest

import harness
from suite_cases import (FAILURES, SCAN, SEP, SIGNOFF, STALE, SUITE, TIME_LIMIT, TS_MASK,
                         SuiteRunCase)


class DefaultRun(SuiteRunCase):
    def test_active_cases_pass_and_the_others_are_ignored(self):
        listing = harness.suite_listing()
        result = self.run_suite([])
        self.assertEqual(result.status, 0, result)
        lines = result.out.split("\n")
        for case in listing.active:
            self.assertIn(f"test {case} ... ok", lines)
        for case, reason in listing.ignored.items():
            self.assertIn(f"test {case} ... ignored, {reason}", lines)
        self.assertIn(f"test result: ok. {harness.tally(len(listing.active), 0, len(listing.ignored))}; "
                      "0 measured; 0 filtered out; finished in ", result.out)
        # The 3-second limit of the live start case bounds the run; a generous
        # margin for a loaded machine.
        self.assertLess(result.elapsed, 12, result)

    def test_every_case_passes_alone(self):
        for case in harness.suite_listing().active:
            with self.subTest(case=case):
                result = self.run_case(case)
                self.assertEqual(result.status, 0, result)
                self.assertIn(f"test {case} ... ok\n", result.out)
                self.assertIn("1 passed; 0 failed; 0 ignored", result.out)

    def test_a_stack_below_the_floor_is_raised_to_it(self):
        # 64 KiB is less than the cases use (about 72 KiB on Linux); the floor makes up for it.
        listing = harness.suite_listing()
        result = self.run_suite([], env_extra={"SUITE_MIN_STACK": "65536"})
        self.assertEqual(result.status, 0, result)
        self.assertIn("test result: ok. " + harness.tally(len(listing.active), 0, len(listing.ignored)),
                      result.out)

    def test_live_start_passes_when_the_tool_then_exits_nonzero(self):
        result = self.run_case(STALE, "exit:4")
        self.assertEqual(result.status, 0, result)
        self.assertIn("1 passed; 0 failed", result.out)


# The faults after which the suite cannot read the whole spool, and the reason its
# note line gives; every other fault fails its case without a note.
SPOOL_NOTES = {
    "spool-no-table": "no such table: messages (SQLITE_ERROR, 1)",
    "spool-not-db": "file is not a database (SQLITE_NOTADB, 26)",
}


# The faults after which the live start case's tool ends by itself.
TEARS_DOWN = {"keep-drop:signoff", "teardown"}


class FailureMessages(SuiteRunCase):
    def test_each_fault_fails_its_case_with_the_exact_message(self):
        for case, fault, expected in FAILURES:
            with self.subTest(case=case, fault=fault):
                result = self.run_case(case, fault)
                note, result, others = self.split_note(result, case)
                message = self.failure_of(result, case)
                agent, home = self.values_in(message, case)
                self.assertEqual(self.masked(message), expected(agent, home, TS_MASK))
                reason = SPOOL_NOTES.get(fault)
                self.assertEqual(note, reason and self.spool_note(case, message, note, reason))
                # The live start case's tool runs until its limit stops it, unless a
                # signoff drop it reaches tears it down first.
                ending = f"was stopped at its time limit of {TIME_LIMIT[case]} s" \
                    if case == STALE and fault not in TEARS_DOWN else None
                self.assert_run_notes(case, message, others, ending)


class UnreadSpool(SuiteRunCase):
    """The tool leaves a valid event, but the suite cannot read its spool: a lock that
    this test takes outlasts the 5 s busy wait. The failure section says so in a note
    line before the notice, and the failure message is the one of an empty spool."""

    @staticmethod
    def lock_holding_event(path):
        """An open connection with an exclusive lock on the spool at `path` once it holds
        a file_drop event, else None (the lock released)."""
        conn = sqlite3.connect(path, timeout=30, isolation_level=None)
        try:
            conn.execute("BEGIN EXCLUSIVE")
            (events,) = conn.execute("SELECT count(*) FROM messages WHERE delivered = 0 AND "
                                     "body LIKE '%type=\"file\_drop\"%' ESCAPE '\\'").fetchone()
            if events:
                return conn
        except sqlite3.OperationalError:
            pass  # no table yet
        conn.close()
        return None

    def run_locked(self, case):
        """Runs `case` with the stand-in waiting for its spool to be locked, and holds an
        exclusive lock on it until the suite has ended."""
        proc = self.start_exe(SUITE, ["--test-threads", "1", "--exact", case],
                              env_extra={"RUV_STANDIN_FAULT": "await-spool-lock"})
        pattern = os.path.join(self.tmp, ".tmp*", ".qem", "ruvery", "*-psyche", "spool.db")
        holder = None
        try:
            deadline = time.monotonic() + 60
            while holder is None and time.monotonic() < deadline and proc.poll() is None:
                found = glob.glob(pattern)
                if found:
                    holder = self.lock_holding_event(found[0])
                if holder is None:
                    time.sleep(0.02)
            out, err = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
            if holder is not None:
                holder.close()
        self.assertIsNotNone(holder, "the spool never appeared")
        self.assert_tmp_empty()
        self.assert_no_standin_left()
        return harness.Result(subprocess.CompletedProcess(proc.args, proc.returncode, out, err))

    @unittest.skipIf(harness.ON_WINDOWS_BUILD,
                     "the lock is this test's own; the Windows build's sandbox lies in wine's "
                     "temporary directory")
    def test_a_spool_locked_past_the_busy_wait_is_noted_and_the_message_is_unchanged(self):
        expected = {
            SCAN: lambda a: f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; "
                            "got 0 bodies: []",
            SIGNOFF: lambda a: f"expected file_drop kind=signoff EVENT in {a}-psyche's spool; "
                               "bodies=[]",
        }
        for case, message_for in expected.items():
            with self.subTest(case=case):
                result = self.run_locked(case)
                note, result, others = self.split_note(result, case)
                # Without the note line the section is that of an empty spool.
                message = self.failure_of(result, case)
                agent, _ = self.values_in(message, case)
                self.assertEqual(message, message_for(agent))
                self.assertEqual(note, self.spool_note(case, message, note,
                                                       "database is locked (SQLITE_BUSY, 5)"))
                self.assert_run_notes(case, message, others)


class FixtureErrors(SuiteRunCase):
    needs_standin = False

    @unittest.skipIf(harness.ON_WINDOWS_BUILD, "under wine the temporary directory ignores TMPDIR")
    def test_an_unusable_temporary_directory_stops_the_run_before_any_case(self):
        missing = os.path.join(self.tmp, "missing")
        a_file = os.path.join(self.tmp, "a-file")
        for base, kind in ((missing, "NotFound"), (a_file, "Other")):
            with self.subTest(base=base):
                if base == a_file:
                    with open(a_file, "w", encoding="utf-8"):
                        pass
                    self.addCleanup(os.remove, a_file)
                result = self.run_exe(SUITE, [], env_extra={"TMPDIR": base})
                self.assertEqual(result.status, 101, result)
                self.assertEqual(result.out, "")
                self.assertRegex(result.err, harness.setup_error(
                    re.escape(f"the temporary-files directory `{base}` cannot hold the sandbox "
                              f"homes (it is set by TMPDIR): create directory {base}{SEP}.tmp")
                    + r"[A-Za-z0-9]{6}: [^\n]*\(kind: " + kind + r", os error \d+\)"))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "missing")))
        # Listing and help make no home, so the directory does not matter to them.
        for args in (["--list"], ["--help"]):
            with self.subTest(args=args):
                result = self.run_exe(SUITE, args, env_extra={"TMPDIR": missing})
                self.assertEqual(result.status, 0, result)


if __name__ == "__main__":
    unittest.main()
