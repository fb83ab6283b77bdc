"""Black-box tests of the test runner through the built executables: the
suite itself (file_drop_integration) and a suite of synthetic tests
(synthetic_suite, which picks its registry from SYNTH_SUITE)."""

import os
import re
import signal
import struct
import subprocess
import sys
import unittest

import harness
from harness import E2ETestCase, EMULATOR, HELP, ON_WINDOWS_BUILD, exe, mask_finish_time as mask_time, tally

SUITE = harness.SUITE
SYNTH = "synthetic_suite"

UNSTABLE = {"SUITE_ALLOW_UNSTABLE": "1"}


# ---- SipHash-1-3 and the seeded shuffle, written from the algorithm ----------

MASK = (1 << 64) - 1


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(data, k0=0, k1=0):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def round_(v0, v1, v2, v3):
        v0 = (v0 + v1) & MASK; v1 = _rotl(v1, 13); v1 ^= v0; v0 = _rotl(v0, 32)
        v2 = (v2 + v3) & MASK; v3 = _rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & MASK; v3 = _rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & MASK; v1 = _rotl(v1, 17); v1 ^= v2; v2 = _rotl(v2, 32)
        return v0, v1, v2, v3

    tail_len = len(data) % 8
    for i in range(0, len(data) - tail_len, 8):
        m = struct.unpack_from("<Q", data, i)[0]
        v3 ^= m
        v0, v1, v2, v3 = round_(v0, v1, v2, v3)
        v0 ^= m
    b = (len(data) & 0xFF) << 56
    for i, byte in enumerate(data[len(data) - tail_len:]):
        b |= byte << (8 * i)
    v3 ^= b
    v0, v1, v2, v3 = round_(v0, v1, v2, v3)
    v0 ^= b
    v2 ^= 0xFF
    for _ in range(3):
        v0, v1, v2, v3 = round_(v0, v1, v2, v3)
    return v0 ^ v1 ^ v2 ^ v3


def le64(n):
    return struct.pack("<Q", n & MASK)


def shuffled(names, seed):
    names = list(names)
    n = len(names)
    data = le64(n) + b"".join(le64(2) + name.encode() + b"\xff" + le64(0) for name in names)
    names_hash = siphash13(data)
    state = seed
    for i in range(n):
        state = siphash13(le64(state) + le64(names_hash))
        j = i + state % (n - i)
        names[i], names[j] = names[j], names[i]
    return names


def terse_progress(results, total):
    """The Terse report's progress lines for results given as '.', 'i' or a
    failing test's name, in order."""
    out = []
    count = column = 0
    for r in results:
        if r in (".", "i"):
            out.append(r)
            count += 1
            column += 1
            if column % 88 == 87:
                out.append(f" {count}/{total}\n")
                column = 0
        else:
            if column != 0:
                out.append(f" {count}/{total}\n")
                column = 0
            count += 1
            out.append(f"{r} --- FAILED\n")
    return "".join(out)


class SipHashReference(unittest.TestCase):
    """The Python model above agrees with known SipHash-1-3 values."""

    def test_against_the_interpreters_string_hash(self):
        if sys.hash_info.algorithm != "siphash13":
            self.skipTest("this interpreter hashes with " + sys.hash_info.algorithm)
        samples = [b"a", b"seven b", b"eight by", b"a longer text of more than sixteen bytes"]
        code = "import sys\nfor s in sys.argv[1:]: print(hash(s.encode('latin-1')) & ((1 << 64) - 1))"
        proc = subprocess.run([sys.executable, "-c", code] + [s.decode("latin-1") for s in samples],
                              env=dict(os.environ, PYTHONHASHSEED="0"), capture_output=True, text=True,
                              check=True)
        expected = [int(line) for line in proc.stdout.split()]
        self.assertEqual([siphash13(s) for s in samples], expected)


class HelpAndListing(E2ETestCase):
    def test_help_text(self):
        for args in (["--help"], ["-h"], ["--help", "--test-threads", "0"]):
            r = self.run_exe(SUITE, args)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.err, "")
            out = r.out
            if EMULATOR:  # the program path is the emulated system's own
                out = re.sub(r"^Usage: \S+ ", "Usage: {program} ", out)
                self.assertEqual(out, HELP)
            else:
                self.assertEqual(out, HELP.replace("{program}", exe(SUITE), 1))

    def test_list_prints_every_case_in_table_order(self):
        names = harness.suite_listing().names
        r = self.run_exe(SUITE, ["--list"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, "".join(f"{n}: test\n" for n in names) + f"\n{len(names)} tests, 0 benchmarks\n")
        self.assertEqual(r.err, "")
        self.assert_tmp_empty()

    def test_terse_list_and_filters(self):
        matching = [n for n in harness.suite_listing().names if "scan" in n or "signoff" in n]
        self.assertTrue(matching)
        r = self.run_exe(SUITE, ["--list", "-q", "scan", "signoff"])
        self.assertEqual(r.out, "".join(f"{n}: test\n" for n in matching))

    def test_list_ignores_the_thread_count_variable(self):
        r = self.run_exe(SUITE, ["--list"], env_extra={"SUITE_TEST_THREADS": "abc"})
        self.assertEqual(r.status, 0, r)


class CommandLineErrors(E2ETestCase):
    def test_each_error_is_one_line_on_stderr(self):
        dev = "development build"
        cases = [
            (["--bogus"], "Unrecognized option: 'bogus'"),
            (["--help", "--bogus"], "Unrecognized option: 'bogus'"),
            (["-h", "-h"], "Option 'help' given more than once"),
            (["-q", "--quiet"], "Option 'quiet' given more than once"),
            (["--list=yes"], "Option 'list' does not take an argument"),
            (["--test-threads"], "Argument to option 'test-threads' missing"),
            (["--test-threads", "0"], "argument for --test-threads must not be 0"),
            (["--test-threads", "x"],
             "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"),
            (["--color=maybe"], "argument for --color must be auto, always, or never (was maybe)"),
            (["--format", "xml"],
             "argument for --format must be pretty, terse, json or junit (was xml)"),
            (["--format", "json"],
             f'The "json" format is only accepted on the {dev} with -Z unstable-options'),
            (["--ignored", "--include-ignored"],
             "the options --include-ignored and --ignored are mutually exclusive"),
            (["-Z", "unstable-options"], f"the option `Z` is only accepted on the {dev}"),
            (["--shuffle-seed", "abc"],
             f'The "shuffle-seed" option is only accepted on the {dev} with -Z unstable-options'),
            (["--fail-fast"],
             f'The "fail-fast" flag is only accepted on the {dev} with -Z unstable-options'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_exe(SUITE, args)
                self.assertEqual(r.status, 101, r)
                self.assertEqual(r.err, f"error: {message}\n")
                self.assertEqual(r.out, "")

    def test_invalid_thread_count_variable_is_fatal_before_any_report(self):
        for value in ("0", "abc"):
            with self.subTest(value=value):
                r = self.run_exe(SUITE, [], env_extra={"SUITE_TEST_THREADS": value})
                self.assertEqual(r.status, 101, r)
                self.assertEqual(r.out, "")
                self.assertRegex(
                    r.err,
                    r"\A\nthread 'main' \(\d+\) panicked at runner\\exec\\run_loop\.cpp:\d+:\d+:\n"
                    + re.escape(f"SUITE_TEST_THREADS is `{value}`, should be a positive integer.")
                    + r"\n(note: [^\n]*SUITE_BACKTRACE=1[^\n]*\n)?\Z")
        self.assert_tmp_empty()

    def test_plus_sign_in_thread_count_variable(self):
        r = self.run_exe(SUITE, ["--exact", *harness.suite_listing().placeholders],
                         env_extra={"SUITE_TEST_THREADS": "+3"})
        self.assertEqual(r.status, 0, r)


class SuiteRuns(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.listing = harness.suite_listing()

    def placeholders(self):
        """The ignored placeholder cases, in listing order."""
        self.assertTrue(self.listing.placeholders, self.listing.names)
        return self.listing.placeholders

    def test_default_run_in_one_thread(self):
        listing = self.listing
        r = self.run_exe(SUITE, ["--test-threads", "1"])
        lines = [f"test {n} ... ignored, {listing.ignored[n]}\n" if n in listing.ignored else f"test {n} ... ok\n"
                 for n in listing.names]
        expected = (f"\nrunning {len(listing.names)} tests\n" + "".join(lines) +
                    f"\ntest result: ok. {tally(len(listing.active), 0, len(listing.ignored))}; 0 measured; "
                    "0 filtered out; finished in T\n\n")
        self.assertEqual(mask_time(r.out), expected, r)
        self.assertEqual(r.status, 0)
        self.assert_tmp_empty()

    def test_filter_matching_nothing(self):
        r = self.run_exe(SUITE, ["no_such_test"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(mask_time(r.out),
                         "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; "
                         f"0 measured; {len(self.listing.names)} filtered out; finished in T\n\n")

    def test_double_dash_makes_an_option_a_filter(self):
        r = self.run_exe(SUITE, ["--", "--list"])
        self.assertEqual(r.status, 0, r)
        self.assertIn("\nrunning 0 tests\n", r.out)

    def test_ignored_placeholders_run_with_ignored(self):
        names = self.placeholders()
        r = self.run_exe(SUITE, ["--ignored", "--test-threads", "1", "--exact", *names])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(mask_time(r.out),
                         f"\nrunning {len(names)} tests\n" + "".join(f"test {n} ... ok\n" for n in names) +
                         f"\ntest result: ok. {tally(len(names), 0, 0)}; 0 measured; "
                         f"{len(self.listing.names) - len(names)} filtered out; finished in T\n\n")

    def test_log_file(self):
        names = self.placeholders()
        log = os.path.join(self.tmp, "run.log")
        r = self.run_exe(SUITE, ["--exact", *names, "--logfile", log])
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.startswith(f"warning: `--logfile` is deprecated\nrunning {len(names)} tests\n"), r)
        with open(log, encoding="utf-8") as f:
            lines = sorted(f.read().splitlines(keepends=True))
        self.assertEqual(lines, sorted(f"ignored: {self.listing.ignored[n]} {n}\n" for n in names))

    def test_log_file_in_a_missing_directory(self):
        log = os.path.join(self.tmp, "missing", "run.log")
        for mode, prefix in ((["--list"], "error: io error when listing tests: "), ([], "error: ")):
            with self.subTest(mode=mode):
                r = self.run_exe(SUITE, mode + ["--logfile", log])
                self.assertEqual(r.status, 101, r)
                self.assertEqual(r.out, "warning: `--logfile` is deprecated")
                self.assertTrue(r.err.startswith(prefix) and r.err.endswith("\n"), r)
                self.assertEqual(r.err.count("\n"), 1, r)

    def test_shuffle_seed_order_is_repeatable_and_follows_the_algorithm(self):
        names = self.placeholders()
        args = ["-Z", "unstable-options", "--shuffle-seed", "7", "--test-threads", "1", "--include-ignored",
                "--exact", *names]
        first = self.run_exe(SUITE, args, env_extra=UNSTABLE)
        second = self.run_exe(SUITE, args, env_extra=UNSTABLE)
        self.assertEqual(first.status, 0, first)
        self.assertEqual(mask_time(first.out), mask_time(second.out))
        order = re.findall(r"^test (\S+) \.\.\. ok$", first.out, re.M)
        self.assertEqual(order, shuffled(names, 7))
        self.assertIn(f"\nrunning {len(names)} tests (shuffle seed: 7)\n", first.out)


class SyntheticRuns(E2ETestCase):
    def synth(self, suite, args, **env):
        extra = {"SYNTH_SUITE": suite}
        extra.update(env)
        return self.run_exe(SYNTH, args, env_extra=extra)

    def test_failure_notice_names_the_thread_and_location(self):
        r = self.synth("failing", ["--test-threads", "1"])
        self.assertEqual(r.status, 101, r)
        self.assertRegex(
            r.out,
            r"\n---- fails_exit_code stdout ----\nbefore the check\n\nthread 'fails_exit_code' \(\d+\) "
            r"panicked at runner\\testing\\synthetic_suite\.cpp:\d+:\d+:\n"
            r"assertion `left == right` failed: ruv exit code\n  left: Some\(1\)\n right: Some\(0\)\n\n")
        # Only the process's first notice carries the backtrace hint.
        blocks = re.findall(r"^---- (\S+) stdout ----\n(.*?)\n(?=---- |\nfailures:)", r.out, re.M | re.S)
        self.assertEqual([name for name, _ in blocks],
                         ["fails_condition", "fails_exit_code", "throws_int", "throws_runtime_error"])
        hinted = [name for name, text in blocks if "SUITE_BACKTRACE=1" in text]
        self.assertEqual(hinted, ["fails_condition"])
        self.assertIn("panicked at runner\\testing\\synthetic_suite.cpp:23:4:\nexception of type `int`\n",
                      r.out)

    def test_backtrace_setting_replaces_the_hint(self):
        r = self.synth("failing", ["--test-threads", "1", "fails_condition"], SUITE_BACKTRACE="1")
        self.assertEqual(r.status, 101, r)
        self.assertIn("stack backtrace:\n", r.out)
        self.assertNotIn("SUITE_BACKTRACE=1", r.out)

    def test_capture_keeps_both_streams_in_order(self):
        r = self.synth("output", ["--test-threads", "2", "--show-output"])
        self.assertEqual(r.status, 101, r)
        self.assertIn("\n---- passes_with_output stdout ----\nout of a passing test\nerr of a passing test\n\n",
                      r.out)
        self.assertIn("\n---- fails_after_output stdout ----\nout one\nerr one\nout two\n\nthread "
                      "'fails_after_output' (", r.out)
        self.assertEqual(r.err, "")

    def test_without_capture_output_and_notice_go_to_the_console(self):
        r = self.synth("output", ["--test-threads", "1", "--no-capture"])
        self.assertEqual(r.status, 101, r)
        self.assertNotIn("---- fails_after_output stdout ----", r.out)
        self.assertIn("out one\n", r.out)
        self.assertIn("err one\n", r.err)
        self.assertRegex(r.err, r"\nthread 'fails_after_output' \(\d+\) panicked at [^\n]*:\nthe body gave up\n")

    def test_expected_failures(self):
        r = self.synth("expected", ["--test-threads", "1"])
        self.assertEqual(r.status, 101, r)
        results = dict(re.findall(r"^test (\S+) \.\.\. (\S+)$", r.out, re.M))
        self.assertEqual(results, {
            "expected_and_raised": "ok",
            "expected_but_returned": "FAILED",
            "expected_message_matches": "ok",
            "expected_message_differs": "FAILED",
            "expected_message_non_text": "FAILED",
        })
        self.assertIn("note: test did not panic as expected at runner\\testing\\synthetic_suite.cpp:10:4\n", r.out)
        self.assertIn('note: panic did not contain expected string\n'
                      '      panic message: "assertion failed: 1 + 1 == 3"\n'
                      ' expected substring: "\\"quoted\\" text"\n', r.out)
        self.assertIn("note: expected panic with string value,\n found non-string value: `int`\n"
                      '     expected substring: "42"\n', r.out)

    def test_terse_progress_lines(self):
        marks = ["i" if i % 10 == 9 else "." for i in range(200)]
        r = self.synth("many", ["-q", "--test-threads", "1"])
        self.assertEqual(r.status, 0, r)
        progress = terse_progress(marks, 200)
        self.assertTrue(progress.startswith("." * 9 + "i"))
        self.assertIn(" 87/200\n", progress)
        self.assertEqual(mask_time(r.out),
                         "\nrunning 200 tests\n" + progress +
                         "\ntest result: ok. 180 passed; 0 failed; 20 ignored; 0 measured; "
                         "0 filtered out; finished in T\n\n")

    def test_terse_failure_closes_the_progress_line(self):
        results = ["i" if i % 10 == 9 else "." for i in range(200)]
        results[90] = "many_090"
        r = self.synth("many", ["-q", "--test-threads", "1"], SYNTH_FAIL_AT="90")
        self.assertEqual(r.status, 101, r)
        progress = terse_progress(results, 200)
        self.assertIn(" 87/200\n..i 90/200\nmany_090 --- FAILED\n", progress)
        self.assertTrue(r.out.startswith("\nrunning 200 tests\n" + progress + "\nfailures:\n"), r)

    def test_many_tests_in_parallel(self):
        r = self.synth("many", ["--test-threads", "4"])
        self.assertEqual(r.status, 0, r)
        names = re.findall(r"^test (many_\d+) \.\.\. (?:ok|ignored)$", r.out, re.M)
        self.assertEqual(sorted(names), [f"many_{i:03d}" for i in range(200)])

    def test_fail_fast_stops_after_the_first_failure(self):
        r = self.synth("failing", ["-Z", "unstable-options", "--fail-fast", "--test-threads", "1"], **UNSTABLE)
        self.assertEqual(r.status, 101, r)
        self.assertEqual(re.findall(r"^test (\S+) \.\.\.", r.out, re.M), ["fails_condition"])
        self.assertIn("test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out;", r.out)

    def test_long_running_warning_only_in_parallel_mode(self):
        env = {"SYNTH_WARNING_MS": "1000", "SYNTH_SLOW_MS": "3000"}
        parallel = self.synth("slow", ["--test-threads", "2"], **env)
        self.assertEqual(parallel.status, 0, parallel)
        self.assertEqual(re.findall(r"^test (\S+) has been running for over 60 seconds$", parallel.out, re.M),
                         ["slow_body"])
        self.assertLess(parallel.out.index("slow_body has been running"), parallel.out.index("test slow_body ... ok"))
        serial = self.synth("slow", ["--test-threads", "1"], **env)
        self.assertEqual(serial.status, 0, serial)
        self.assertNotIn("has been running", serial.out)

    def test_closed_pipe_is_an_io_error(self):
        proc = self.start_exe(SYNTH, ["--test-threads", "1"],
                              env_extra={"SYNTH_SUITE": "slow", "SYNTH_SLOW_MS": "3000"})
        proc.stdout.readline()
        proc.stdout.close()
        with proc.stderr:
            err = proc.stderr.read().decode("utf-8", "replace")
        status = proc.wait(timeout=120)
        self.assertEqual(status, 101, err)
        self.assertTrue(err.startswith("error: "), err)
        self.assertIn("BrokenPipe", err)

    def test_abort_guard_saves_the_captured_output(self):
        for name, text in (("terminates", "captured before terminate\n"), ("aborts", "captured before abort\n")):
            with self.subTest(name=name):
                r = self.synth("abort", ["--exact", name, "--test-threads", "1"])
                self.assertNotEqual(r.status, 0, r)
                if not ON_WINDOWS_BUILD:
                    self.assertEqual(r.status, -signal.SIGABRT, r)
                self.assertIn(text, r.out)

    @unittest.skipIf(ON_WINDOWS_BUILD and EMULATOR,
                     "wine does not keep back the stack that SetThreadStackGuarantee asks for: it cannot "
                     "deliver the overflow exception and the process hangs")
    def test_stack_overflow_is_reported_after_the_captured_output(self):
        # The default stack, and one far below the floor it is raised to.
        for stack in (None, "65536"):
            with self.subTest(stack=stack):
                env = {"SUITE_MIN_STACK": stack} if stack else {}
                r = self.synth("abort", ["--exact", "overflows", "--test-threads", "1"], **env)
                if ON_WINDOWS_BUILD:
                    self.assertNotEqual(r.status, 0, r)  # wine passes on only part of the code
                else:
                    self.assertEqual(r.status, -signal.SIGSEGV, r)
                # The dump comes last on standard output: no report line follows it.
                self.assertTrue(r.out.endswith("captured before the overflow\n"), r)
                self.assertTrue(r.err.endswith("\nthread 'overflows' has overflowed its stack\n"), r)

    def test_failure_to_start_a_thread_runs_the_body_on_the_main_thread(self):
        # A stack no system can give; the largest values are too large to round
        # to whole pages and are taken as the largest size, never wrapped.
        for stack in ("100000000000000", "18446744073709551615", "18446744073709551614"):
            with self.subTest(stack=stack):
                r = self.synth("output", ["--test-threads", "1"], SUITE_MIN_STACK=stack)
                self.assertEqual(r.status, 101, r)
                self.assertRegex(r.out,
                                 r"\nthread 'main' \(\d+\) panicked at [^\n]*:\nthe body gave up\n")


if __name__ == "__main__":
    unittest.main()
