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

from harness import E2ETestCase, EMULATOR, ON_WINDOWS_BUILD, exe

SUITE = "file_drop_integration"
SYNTH = "synthetic_suite"

NAMES = [
    "psyche_download_appends_both_pending_when_both_exist",
    "psyche_download_appends_pending_commune",
    "scan_emits_file_drop_event",
    "signoff_listener_exits_zero",
    "stale_signoff_md_does_not_kill_fresh_live_start",
    "wrapper_consume_happy_path",
    "wrapper_kind_validation_rejects_rogue_kind",
    "wrapper_path_validation_rejects_non_claude_dir",
    "wrapper_retains_on_exit_nonzero",
]

REASONS = {
    "wrapper_consume_happy_path": "HARNESS GAP: requires WrapperState test-double + stub claude bin; "
    "tuple contract locked by Plan 02 file_drop_handler_tests (unit)",
    "wrapper_kind_validation_rejects_rogue_kind": "kind whitelist canonically covered by Plan 02 "
    "file_drop_handler_tests::H",
    "wrapper_path_validation_rejects_non_claude_dir": "path containment canonically covered by Plan 02 "
    "file_drop_handler_tests::G",
    "wrapper_retains_on_exit_nonzero": "HARNESS GAP: requires WrapperState test-double + stub claude "
    "bin; retain decision locked by Plan 02 unit tests",
}

HELP = (
    "Usage: {program} [OPTIONS] [FILTERS...]\n"
    "\n"
    "Options:\n"
    "        --include-ignored \n"
    "                        Run ignored and not ignored tests\n"
    "        --ignored       Run only ignored tests\n"
    "        --force-run-in-process \n"
    "                        Forces tests to run in-process when failures abort the\n"
    "                        process\n"
    "        --exclude-should-panic \n"
    "                        Excludes tests marked as should_panic\n"
    "        --test          Run tests and not benchmarks\n"
    "        --bench         Run benchmarks instead of tests\n"
    "        --list          List all tests and benchmarks\n"
    "        --fail-fast     Don't start new tests after the first failure\n"
    "    -h, --help          Display this message\n"
    "        --logfile PATH  Write logs to the specified file (deprecated)\n"
    "        --no-capture    don't capture stdout/stderr of each task, allow\n"
    "                        printing directly\n"
    "        --test-threads n_threads\n"
    "                        Number of threads used for running tests in parallel\n"
    "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
    "                        be used multiple times)\n"
    "    -q, --quiet         Display one character per test instead of one line.\n"
    "                        Alias to --format=terse\n"
    "        --exact         Exactly match filters rather than by substring\n"
    "        --color auto|always|never\n"
    "                        Configure coloring of output:\n"
    "                        auto = colorize if stdout is a tty and tests are run\n"
    "                        on serially (default);\n"
    "                        always = always colorize output;\n"
    "                        never = never colorize output;\n"
    "        --format pretty|terse|json|junit\n"
    "                        Configure formatting of output:\n"
    "                        pretty = Print verbose output;\n"
    "                        terse = Display one character per test;\n"
    "                        json = Output a json document;\n"
    "                        junit = Output a JUnit document\n"
    "        --show-output   Show captured stdout of successful tests\n"
    "    -Z unstable-options Enable development-only flags:\n"
    "                        unstable-options = Allow use of experimental features\n"
    "        --report-time   Show execution time of each test.\n"
    "                        Threshold values for colorized output can be\n"
    "                        configured via\n"
    "                        `SUITE_UNIT_TIME`, `SUITE_INTEGRATION_TIME` and\n"
    "                        `SUITE_DOC_TIME` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        Durations must be specified in milliseconds, e.g.\n"
    "                        `500,2000` means that the warn time\n"
    "                        is 0.5 seconds, and the critical time is 2 seconds.\n"
    "                        Not available for --format=terse\n"
    "        --ensure-time   Treat excess of the test execution time limit as\n"
    "                        error.\n"
    "                        Threshold values for this option can be configured via\n"
    "                        `SUITE_UNIT_TIME`, `SUITE_INTEGRATION_TIME` and\n"
    "                        `SUITE_DOC_TIME` environment variables.\n"
    "                        Expected format of environment variable is\n"
    "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "                        `CRITICAL_TIME` here means the limit that should not\n"
    "                        be exceeded by test.\n"
    "        --shuffle       Run tests in random order\n"
    "        --shuffle-seed SEED\n"
    "                        Run tests in random order; seed the random number\n"
    "                        generator with SEED\n"
    "\n"
    "\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    TestCase{.name = \"name\", .body = f}\n"
    "                        Marks the function f as a test called name, once the\n"
    "                        record is in the registry table handed to\n"
    "                        run_registered_tests\n"
    "    (benchmarks)        TestCase has no benchmark marker: every registered\n"
    "                        case is a test, so --bench runs no benchmark and\n"
    "                        reports each selected test as ignored unless --test is\n"
    "                        also given\n"
    "    .expected_failure = ExpectedFailure::expected()\n"
    "                        Marks a test that passes only if its body raises a\n"
    "                        failure; ExpectedFailure::with_message(\"text\") also\n"
    "                        requires \"text\" in the failure's message\n"
    "    .ignored = true     Marks the test as ignored: it runs only with --ignored\n"
    "                        or --include-ignored; .has_ignore_reason = true and\n"
    "                        .ignore_reason = \"why\" give the reason reported for it\n"
)

UNSTABLE = {"SUITE_ALLOW_UNSTABLE": "1"}


def mask_time(text):
    return re.sub(r"finished in \d+\.\d\ds", "finished in T", text)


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

    def test_list_prints_the_nine_cases_in_table_order(self):
        r = self.run_exe(SUITE, ["--list"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, "".join(f"{n}: test\n" for n in NAMES) + "\n9 tests, 0 benchmarks\n")
        self.assertEqual(r.err, "")
        self.assert_tmp_empty()

    def test_terse_list_and_filters(self):
        r = self.run_exe(SUITE, ["--list", "-q", "scan", "signoff"])
        self.assertEqual(r.out, "scan_emits_file_drop_event: test\nsignoff_listener_exits_zero: test\n"
                                "stale_signoff_md_does_not_kill_fresh_live_start: test\n")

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
        r = self.run_exe(SUITE, ["wrapper_"], env_extra={"SUITE_TEST_THREADS": "+3"})
        self.assertEqual(r.status, 0, r)


class SuiteRuns(E2ETestCase):
    def test_default_run_in_one_thread(self):
        r = self.run_exe(SUITE, ["--test-threads", "1"])
        lines = [f"test {n} ... ok\n" for n in NAMES[:5]]
        lines += [f"test {n} ... ignored, {REASONS[n]}\n" for n in NAMES[5:]]
        expected = ("\nrunning 9 tests\n" + "".join(lines) +
                    "\ntest result: ok. 5 passed; 0 failed; 4 ignored; 0 measured; 0 filtered out; "
                    "finished in T\n\n")
        self.assertEqual(mask_time(r.out), expected, r)
        self.assertEqual(r.status, 0)
        self.assert_tmp_empty()

    def test_filter_matching_nothing(self):
        r = self.run_exe(SUITE, ["no_such_test"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(mask_time(r.out),
                         "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; "
                         "0 measured; 9 filtered out; finished in T\n\n")

    def test_double_dash_makes_an_option_a_filter(self):
        r = self.run_exe(SUITE, ["--", "--list"])
        self.assertEqual(r.status, 0, r)
        self.assertIn("\nrunning 0 tests\n", r.out)

    def test_ignored_placeholders_run_with_ignored(self):
        r = self.run_exe(SUITE, ["--ignored", "--test-threads", "1"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(mask_time(r.out),
                         "\nrunning 4 tests\n" + "".join(f"test {n} ... ok\n" for n in NAMES[5:]) +
                         "\ntest result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; "
                         "5 filtered out; finished in T\n\n")

    def test_log_file(self):
        log = os.path.join(self.tmp, "run.log")
        r = self.run_exe(SUITE, ["wrapper_", "--logfile", log])
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.startswith("warning: `--logfile` is deprecated\n\nrunning 4 tests\n"), r)
        with open(log, encoding="utf-8") as f:
            lines = sorted(f.read().splitlines(keepends=True))
        self.assertEqual(lines, sorted(f"ignored: {REASONS[n]} {n}\n" for n in NAMES[5:]))

    def test_log_file_in_a_missing_directory(self):
        log = os.path.join(self.tmp, "missing", "run.log")
        for mode, prefix in ((["--list"], "error: io error when listing tests: "), ([], "error: ")):
            with self.subTest(mode=mode):
                r = self.run_exe(SUITE, mode + ["--logfile", log])
                self.assertEqual(r.status, 101, r)
                self.assertEqual(r.out, "warning: `--logfile` is deprecated\n")
                self.assertTrue(r.err.startswith(prefix) and r.err.endswith("\n"), r)
                self.assertEqual(r.err.count("\n"), 1, r)

    def test_shuffle_seed_order_is_repeatable_and_follows_the_algorithm(self):
        args = ["-Z", "unstable-options", "--shuffle-seed", "7", "--test-threads", "1", "--include-ignored",
                "wrapper_"]
        first = self.run_exe(SUITE, args, env_extra=UNSTABLE)
        second = self.run_exe(SUITE, args, env_extra=UNSTABLE)
        self.assertEqual(first.status, 0, first)
        self.assertEqual(mask_time(first.out), mask_time(second.out))
        order = re.findall(r"^test (\S+) \.\.\. ok$", first.out, re.M)
        self.assertEqual(order, shuffled(NAMES[5:], 7))
        self.assertIn("\nrunning 4 tests (shuffle seed: 7)\n", first.out)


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
        proc = subprocess.Popen(EMULATOR + [exe(SYNTH), "--test-threads", "1"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.tmp,
                                env=dict(self.base_env(), SYNTH_SUITE="slow", SYNTH_SLOW_MS="3000"))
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
