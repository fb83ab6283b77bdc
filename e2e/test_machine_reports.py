"""Black-box tests of the machine-readable reports: the JSON event stream and
the JUnit document, as the built executables write them on standard output.

Whole outputs are compared after masking what changes from run to run: thread
ids in failure notices, source positions inside the synthetic suite, and
measured times (only where time reporting is on; otherwise a JUnit time must be
exactly 0)."""

import os
import re
import unittest

import harness
import suite_cases as cases
from harness import json_events, junit_root

def mask(text, junit_times=False):
    text = harness.mask_exec_times(harness.mask_thread_ids(text))
    text = re.sub(r"synthetic_suite\.cpp:\d+:\d+", "synthetic_suite.cpp:L:C", text)
    if junit_times:
        text = re.sub(r' time="' + harness.SHORTEST_NUMBER + '"', ' time="T"', text)
    return text


NOTICE_HINT = "note: set the environment variable SUITE_BACKTRACE=1 to display a backtrace"
SYNTH = r"runner\\testing\\synthetic_suite.cpp:L:C"  # as written inside JSON
SYNTH_XML = r"runner\testing\synthetic_suite.cpp:L:C"
JUNIT_HEAD = '<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" '
JUNIT_TAIL = "<system-out/><system-err/></testsuite></testsuites>\n"

# name: (SYNTH_SUITE, extra arguments, extra environment, exit status, JSON, JUnit)
SCENARIOS = {
    "default_run": (
        "mixed", ["--test-threads", "1"], {}, 101,
        '{ "type": "suite", "event": "started", "test_count": 5 }\n'
        '{ "type": "test", "event": "started", "name": "expected_failure_comes" }\n'
        '{ "type": "test", "name": "expected_failure_comes", "event": "ok" }\n'
        '{ "type": "test", "event": "started", "name": "fails" }\n'
        '{ "type": "test", "name": "fails", "event": "failed", "stdout": "before the check\\n\\n'
        "thread 'fails' (TID) panicked at " + SYNTH + ":\\nassertion `left == right` failed: ruv exit code\\n"
        '  left: Some(1)\\n right: Some(0)\\n" }\n'
        '{ "type": "test", "event": "started", "name": "ignored_plain" }\n'
        '{ "type": "test", "name": "ignored_plain", "event": "ignored" }\n'
        '{ "type": "test", "event": "started", "name": "ignored_with_reason" }\n'
        '{ "type": "test", "name": "ignored_with_reason", "event": "ignored", "message": "waiting for a harness" }\n'
        '{ "type": "test", "event": "started", "name": "passes" }\n'
        '{ "type": "test", "name": "passes", "event": "ok" }\n'
        '{ "type": "suite", "event": "failed", "passed": 2, "failed": 1, "ignored": 2, "measured": 0, '
        '"filtered_out": 0, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="1" tests="5" skipped="2" >'
        '<testcase classname="integration" name="expected_failure_comes" time="0"/>'
        '<testcase classname="integration" name="fails" time="0"><failure type="assert"/>'
        "<system-out><![CDATA[before the check]]>&#xA;&#xA;<![CDATA[thread 'fails' (TID) panicked at "
        + SYNTH_XML + ":]]>&#xA;<![CDATA[assertion `left == right` failed: ruv exit code]]>&#xA;"
        "<![CDATA[  left: Some(1)]]>&#xA;<![CDATA[ right: Some(0)]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="passes" time="0"/>' + JUNIT_TAIL,
    ),
    "ignored_only": (
        "mixed", ["--ignored", "--test-threads", "1"], {}, 0,
        '{ "type": "suite", "event": "started", "test_count": 2 }\n'
        '{ "type": "test", "event": "started", "name": "ignored_plain" }\n'
        '{ "type": "test", "name": "ignored_plain", "event": "ok" }\n'
        '{ "type": "test", "event": "started", "name": "ignored_with_reason" }\n'
        '{ "type": "test", "name": "ignored_with_reason", "event": "ok" }\n'
        '{ "type": "suite", "event": "ok", "passed": 2, "failed": 0, "ignored": 0, "measured": 0, '
        '"filtered_out": 3, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="0" tests="2" skipped="0" >'
        '<testcase classname="integration" name="ignored_plain" time="0"/>'
        '<testcase classname="integration" name="ignored_with_reason" time="0"/>' + JUNIT_TAIL,
    ),
    "filter_matches_nothing": (
        "mixed", ["no_such_test"], {}, 0,
        '{ "type": "suite", "event": "started", "test_count": 0 }\n'
        '{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, '
        '"filtered_out": 5, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="0" tests="0" skipped="0" >' + JUNIT_TAIL,
    ),
    "failures": (
        "failing", ["--test-threads", "1"], {}, 101,
        '{ "type": "suite", "event": "started", "test_count": 5 }\n'
        '{ "type": "test", "event": "started", "name": "fails_condition" }\n'
        '{ "type": "test", "name": "fails_condition", "event": "failed", "stdout": "\\n'
        "thread 'fails_condition' (TID) panicked at " + SYNTH + ":\\nassertion failed: 1 + 1 == 3\\n"
        + NOTICE_HINT + '\\n" }\n'
        '{ "type": "test", "event": "started", "name": "fails_exit_code" }\n'
        '{ "type": "test", "name": "fails_exit_code", "event": "failed", "stdout": "before the check\\n\\n'
        "thread 'fails_exit_code' (TID) panicked at " + SYNTH + ":\\nassertion `left == right` failed: "
        'ruv exit code\\n  left: Some(1)\\n right: Some(0)\\n" }\n'
        '{ "type": "test", "event": "started", "name": "passes" }\n'
        '{ "type": "test", "name": "passes", "event": "ok" }\n'
        '{ "type": "test", "event": "started", "name": "throws_int" }\n'
        '{ "type": "test", "name": "throws_int", "event": "failed", "stdout": "\\n'
        "thread 'throws_int' (TID) panicked at " + SYNTH + ':\\nexception of type `int`\\n" }\n'
        '{ "type": "test", "event": "started", "name": "throws_runtime_error" }\n'
        '{ "type": "test", "name": "throws_runtime_error", "event": "failed", "stdout": "\\n'
        "thread 'throws_runtime_error' (TID) panicked at " + SYNTH + ':\\nthrown outside the checks\\n" }\n'
        '{ "type": "suite", "event": "failed", "passed": 1, "failed": 4, "ignored": 0, "measured": 0, '
        '"filtered_out": 0, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="4" tests="5" skipped="0" >'
        '<testcase classname="integration" name="fails_condition" time="0"><failure type="assert"/>'
        "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'fails_condition' (TID) panicked at " + SYNTH_XML
        + ":]]>&#xA;<![CDATA[assertion failed: 1 + 1 == 3]]>&#xA;<![CDATA[" + NOTICE_HINT
        + "]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="fails_exit_code" time="0"><failure type="assert"/>'
        "<system-out><![CDATA[before the check]]>&#xA;&#xA;<![CDATA[thread 'fails_exit_code' (TID) panicked at "
        + SYNTH_XML + ":]]>&#xA;<![CDATA[assertion `left == right` failed: ruv exit code]]>&#xA;"
        "<![CDATA[  left: Some(1)]]>&#xA;<![CDATA[ right: Some(0)]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="passes" time="0"/>'
        '<testcase classname="integration" name="throws_int" time="0"><failure type="assert"/>'
        "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'throws_int' (TID) panicked at " + SYNTH_XML
        + ":]]>&#xA;<![CDATA[exception of type `int`]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="throws_runtime_error" time="0"><failure type="assert"/>'
        "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'throws_runtime_error' (TID) panicked at " + SYNTH_XML
        + ":]]>&#xA;<![CDATA[thrown outside the checks]]>&#xA;<![CDATA[]]></system-out></testcase>"
        + JUNIT_TAIL,
    ),
    "failures_with_message": (
        "expected", ["--test-threads", "1"], {}, 101,
        '{ "type": "suite", "event": "started", "test_count": 5 }\n'
        '{ "type": "test", "event": "started", "name": "expected_and_raised" }\n'
        '{ "type": "test", "name": "expected_and_raised", "event": "ok" }\n'
        '{ "type": "test", "event": "started", "name": "expected_but_returned" }\n'
        '{ "type": "test", "name": "expected_but_returned", "event": "failed", "stdout": "passing output\\n", '
        '"message": "test did not panic as expected at ' + SYNTH + '" }\n'
        '{ "type": "test", "event": "started", "name": "expected_message_matches" }\n'
        '{ "type": "test", "name": "expected_message_matches", "event": "ok" }\n'
        '{ "type": "test", "event": "started", "name": "expected_message_differs" }\n'
        '{ "type": "test", "name": "expected_message_differs", "event": "failed", "stdout": "\\n'
        "thread 'expected_message_differs' (TID) panicked at " + SYNTH + ':\\nassertion failed: 1 + 1 == 3\\n", '
        '"message": "panic did not contain expected string\\n      panic message: \\"assertion failed: 1 + 1 == 3\\"\\n'
        ' expected substring: \\"\\\\\\"quoted\\\\\\" text\\"" }\n'
        '{ "type": "test", "event": "started", "name": "expected_message_non_text" }\n'
        '{ "type": "test", "name": "expected_message_non_text", "event": "failed", "stdout": "\\n'
        "thread 'expected_message_non_text' (TID) panicked at " + SYNTH + ':\\nexception of type `int`\\n", '
        '"message": "expected panic with string value,\\n found non-string value: `int`\\n'
        '     expected substring: \\"42\\"" }\n'
        '{ "type": "suite", "event": "failed", "passed": 2, "failed": 3, "ignored": 0, "measured": 0, '
        '"filtered_out": 0, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="3" tests="5" skipped="0" >'
        '<testcase classname="integration" name="expected_and_raised" time="0"/>'
        '<testcase classname="integration" name="expected_but_returned" time="0">'
        '<failure message="test did not panic as expected at ' + SYNTH_XML + '" type="assert"/>'
        "<system-out><![CDATA[passing output]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="expected_message_matches" time="0"/>'
        '<testcase classname="integration" name="expected_message_differs" time="0">'
        '<failure message="panic did not contain expected string&#xA;      panic message: '
        '&quot;assertion failed: 1 + 1 == 3&quot;&#xA; expected substring: &quot;\\&quot;quoted\\&quot; text&quot;" '
        'type="assert"/>'
        "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'expected_message_differs' (TID) panicked at " + SYNTH_XML
        + ":]]>&#xA;<![CDATA[assertion failed: 1 + 1 == 3]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="expected_message_non_text" time="0">'
        '<failure message="expected panic with string value,&#xA; found non-string value: `int`&#xA;'
        '     expected substring: &quot;42&quot;" type="assert"/>'
        "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'expected_message_non_text' (TID) panicked at " + SYNTH_XML
        + ":]]>&#xA;<![CDATA[exception of type `int`]]>&#xA;<![CDATA[]]></system-out></testcase>"
        + JUNIT_TAIL,
    ),
    "show_output": (
        "output", ["--show-output", "--test-threads", "1"], {}, 101,
        '{ "type": "suite", "event": "started", "test_count": 2 }\n'
        '{ "type": "test", "event": "started", "name": "fails_after_output" }\n'
        '{ "type": "test", "name": "fails_after_output", "event": "failed", "stdout": '
        '"out one\\nerr one\\nout two\\n\\nthread \'fails_after_output\' (TID) panicked at ' + SYNTH
        + ":\\nthe body gave up\\n" + NOTICE_HINT + '\\n" }\n'
        '{ "type": "test", "event": "started", "name": "passes_with_output" }\n'
        '{ "type": "test", "name": "passes_with_output", "event": "ok", "stdout": '
        '"out of a passing test\\nerr of a passing test\\n" }\n'
        '{ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 0, "measured": 0, '
        '"filtered_out": 0, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="1" tests="2" skipped="0" >'
        '<testcase classname="integration" name="fails_after_output" time="0"><failure type="assert"/>'
        "<system-out><![CDATA[out one]]>&#xA;<![CDATA[err one]]>&#xA;<![CDATA[out two]]>&#xA;&#xA;"
        "<![CDATA[thread 'fails_after_output' (TID) panicked at " + SYNTH_XML
        + ":]]>&#xA;<![CDATA[the body gave up]]>&#xA;<![CDATA[" + NOTICE_HINT
        + "]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="passes_with_output" time="0">'
        "<system-out><![CDATA[out of a passing test]]>&#xA;<![CDATA[err of a passing test]]>&#xA;"
        "<![CDATA[]]></system-out></testcase>" + JUNIT_TAIL,
    ),
    "report_time": (
        "output", ["--report-time", "--test-threads", "1"], {}, 101,
        '{ "type": "suite", "event": "started", "test_count": 2 }\n'
        '{ "type": "test", "event": "started", "name": "fails_after_output" }\n'
        '{ "type": "test", "name": "fails_after_output", "event": "failed", "exec_time": T, "stdout": '
        '"out one\\nerr one\\nout two\\n\\nthread \'fails_after_output\' (TID) panicked at ' + SYNTH
        + ":\\nthe body gave up\\n" + NOTICE_HINT + '\\n" }\n'
        '{ "type": "test", "event": "started", "name": "passes_with_output" }\n'
        '{ "type": "test", "name": "passes_with_output", "event": "ok", "exec_time": T }\n'
        '{ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 0, "measured": 0, '
        '"filtered_out": 0, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="1" tests="2" skipped="0" >'
        '<testcase classname="integration" name="fails_after_output" time="T"><failure type="assert"/>'
        "<system-out><![CDATA[out one]]>&#xA;<![CDATA[err one]]>&#xA;<![CDATA[out two]]>&#xA;&#xA;"
        "<![CDATA[thread 'fails_after_output' (TID) panicked at " + SYNTH_XML
        + ":]]>&#xA;<![CDATA[the body gave up]]>&#xA;<![CDATA[" + NOTICE_HINT
        + "]]>&#xA;<![CDATA[]]></system-out></testcase>"
        '<testcase classname="integration" name="passes_with_output" time="T"/>' + JUNIT_TAIL,
    ),
    # The slow body sleeps 3 s against a critical time of 1.5 s; the quick ones
    # only print.
    "ensure_time": (
        "slow", ["--ensure-time", "--test-threads", "1"],
        {"SUITE_INTEGRATION_TIME": "1000,1500", "SYNTH_SLOW_MS": "3000"}, 101,
        '{ "type": "suite", "event": "started", "test_count": 3 }\n'
        '{ "type": "test", "event": "started", "name": "quick_one" }\n'
        '{ "type": "test", "name": "quick_one", "event": "ok", "exec_time": T }\n'
        '{ "type": "test", "event": "started", "name": "quick_two" }\n'
        '{ "type": "test", "name": "quick_two", "event": "ok", "exec_time": T }\n'
        '{ "type": "test", "event": "started", "name": "slow_body" }\n'
        '{ "type": "test", "name": "slow_body", "event": "failed", "exec_time": T, "reason": "time limit exceeded" }\n'
        '{ "type": "suite", "event": "failed", "passed": 2, "failed": 1, "ignored": 0, "measured": 0, '
        '"filtered_out": 0, "exec_time": T }\n',
        JUNIT_HEAD + 'failures="1" tests="3" skipped="0" >'
        '<testcase classname="integration" name="quick_one" time="T"/>'
        '<testcase classname="integration" name="quick_two" time="T"/>'
        '<testcase classname="integration" name="slow_body" time="T"><failure type="timeout"/></testcase>'
        + JUNIT_TAIL,
    ),
}

TIMED = {"report_time", "ensure_time"}


class MachineReports(harness.E2ETestCase):
    def synth(self, suite, fmt, args=(), env=None):
        extra = {"SUITE_ALLOW_UNSTABLE": "1", "SYNTH_SUITE": suite}
        extra.update(env or {})
        return self.run_exe("synthetic_suite", ["-Z", "unstable-options", "--format", fmt, *args],
                            env_extra=extra)

    def check_scenario(self, name):
        suite, args, env, status, want_json, want_junit = SCENARIOS[name]
        timed = name in TIMED

        r = self.synth(suite, "json", args, env)
        self.assertEqual(r.status, status, r)
        self.assertEqual(r.err, "", r)
        events = json_events(self, r)
        self.assertEqual(mask(r.out), want_json)
        for event in events:
            if "exec_time" in event:
                self.assertIsInstance(event["exec_time"], (int, float))
                self.assertGreaterEqual(event["exec_time"], 0)

        r = self.synth(suite, "junit", args, env)
        self.assertEqual(r.status, status, r)
        self.assertEqual(r.err, "", r)
        junit_root(self, r)
        self.assertEqual(mask(r.out, junit_times=timed), want_junit)
        self.assert_tmp_empty()
        return events

    def test_default_run(self):
        self.check_scenario("default_run")

    def test_ignored_only(self):
        self.check_scenario("ignored_only")

    def test_filter_matches_nothing(self):
        self.check_scenario("filter_matches_nothing")

    def test_failures(self):
        self.check_scenario("failures")

    def test_failures_with_message(self):
        self.check_scenario("failures_with_message")

    def test_show_output(self):
        self.check_scenario("show_output")

    def test_report_time(self):
        self.check_scenario("report_time")

    def test_ensure_time_over_limit(self):
        events = self.check_scenario("ensure_time")
        times = {e["name"]: e["exec_time"] for e in events if e.get("type") == "test" and "exec_time" in e}
        # The outcome rests on the measured time reaching the critical 1.5 s.
        self.assertGreaterEqual(times["slow_body"], 1.5)

    def test_listing(self):
        r = self.synth("mixed", "json", ["--list"])
        self.assertEqual(r.status, 0, r)
        json_events(self, r)
        src = r'"source_path": "runner\\testing\\synthetic_suite.cpp"'
        self.assertEqual(
            re.sub(r'"start_line": \d+, "start_col": \d+, "end_line": \d+', '"start_line": L, "start_col": C, "end_line": L', r.out),
            '{ "type": "suite", "event": "discovery" }\n'
            '{ "type": "test", "event": "discovered", "name": "expected_failure_comes", "ignore": false, '
            '"ignore_message": "", ' + src + ', "start_line": L, "start_col": C, "end_line": L, "end_col": 26 }\n'
            '{ "type": "test", "event": "discovered", "name": "fails", "ignore": false, '
            '"ignore_message": "", ' + src + ', "start_line": L, "start_col": C, "end_line": L, "end_col": 9 }\n'
            '{ "type": "test", "event": "discovered", "name": "ignored_plain", "ignore": true, '
            '"ignore_message": "", ' + src + ', "start_line": L, "start_col": C, "end_line": L, "end_col": 17 }\n'
            '{ "type": "test", "event": "discovered", "name": "ignored_with_reason", "ignore": true, '
            '"ignore_message": "waiting for a harness", ' + src
            + ', "start_line": L, "start_col": C, "end_line": L, "end_col": 23 }\n'
            '{ "type": "test", "event": "discovered", "name": "passes", "ignore": false, '
            '"ignore_message": "", ' + src + ', "start_line": L, "start_col": C, "end_line": L, "end_col": 10 }\n'
            '{ "type": "suite", "event": "completed", "tests": 5, "benchmarks": 0, "total": 5, "ignored": 2 }\n')

        # A JUnit run is listed in the Pretty form.
        r = self.synth("mixed", "junit", ["--list"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, "expected_failure_comes: test\nfails: test\nignored_plain: test\n"
                                "ignored_with_reason: test\npasses: test\n\n5 tests, 0 benchmarks\n")

    def test_parallel_run_keeps_lines_whole(self):
        # 200 quick tests on several threads: results arrive in any order, but
        # every line is one whole event and every test has its start and result.
        r = self.synth("many", "json", ["--test-threads", "4"], {"SYNTH_FAIL_AT": "57"})
        self.assertEqual(r.status, 101, r)
        events = json_events(self, r)
        started = [e["name"] for e in events if e["type"] == "test" and e["event"] == "started"]
        results = {e["name"]: e for e in events if e["type"] == "test" and e["event"] != "started"}
        names = [f"many_{i:03}" for i in range(200)]
        self.assertEqual(sorted(started), names)
        self.assertEqual(sorted(results), names)
        self.assertEqual(results["many_057"]["event"], "failed")
        self.assertIn("thread 'many_057'", results["many_057"]["stdout"])
        self.assertEqual(results["many_009"]["event"], "ignored")
        self.assertEqual(events[-1], {**events[-1], "type": "suite", "event": "failed", "passed": 179,
                                      "failed": 1, "ignored": 20, "measured": 0, "filtered_out": 0})

        r = self.synth("many", "junit", ["--test-threads", "4"], {"SYNTH_FAIL_AT": "57"})
        root = junit_root(self, r)
        suite = root.find("testsuite")
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("skipped")), ("200", "1", "20"))
        cases = {c.get("name"): c for c in suite.iter("testcase")}
        self.assertEqual(sorted(cases), [n for i, n in enumerate(names) if i % 10 != 9])
        self.assertEqual(cases["many_057"].find("failure").get("type"), "assert")
        self.assertIn("thread 'many_057'", cases["many_057"].find("system-out").text)


class RealSuiteWithFault(harness.E2ETestCase):
    """The cases that run the tool and the ignored ones, run against the stand-in
    told to exit with status 3: every case that requires exit code 0 fails; the
    stale-signoff case does not examine the exit code and passes."""

    FAILING = [cases.BOTH, cases.COMMUNE, cases.SCAN, cases.SIGNOFF]
    PASSING = [cases.STALE]

    def setUp(self):
        super().setUp()
        self.ignored = list(harness.suite_listing().ignored)

    def run_suite(self, fmt):
        if not os.path.exists(harness.exe("ruv-standin")):
            self.skipTest("the suite is not built against the stand-in")
        return self.run_exe(cases.SUITE, ["-Z", "unstable-options", "--format", fmt, "--exact",
                                          *self.FAILING, *self.PASSING, *self.ignored],
                            env_extra={"SUITE_ALLOW_UNSTABLE": "1", "RUV_STANDIN_FAULT": "exit:3"},
                            timeout=300)

    def test_json(self):
        r = self.run_suite("json")
        events = json_events(self, r)
        if events[-1].get("failed") == 0:
            self.skipTest("the suite's ruv does not read the stand-in's fault setting")
        self.assertEqual(r.status, 101, r)
        selected = self.FAILING + self.PASSING + self.ignored
        self.assertEqual(events[0], {"type": "suite", "event": "started", "test_count": len(selected)})
        results = {e["name"]: e for e in events if e["type"] == "test" and e["event"] != "started"}
        self.assertEqual(sorted(results), sorted(selected))
        for name in self.FAILING:
            with self.subTest(name):
                event = results[name]
                self.assertEqual(list(event)[:3], ["type", "name", "event"])
                self.assertEqual(event["event"], "failed")
                self.assertIn(f"thread '{name}'", event["stdout"])
                self.assertIn("Some(3)", event["stdout"])
        for name in self.PASSING:
            self.assertEqual(results[name], {"type": "test", "name": name, "event": "ok"})
        for name in self.ignored:
            self.assertEqual(results[name]["event"], "ignored")
            self.assertTrue(results[name]["message"])
        last = events[-1]
        self.assertEqual((last["event"], last["passed"], last["failed"], last["ignored"]),
                         ("failed", len(self.PASSING), len(self.FAILING), len(self.ignored)))
        self.assert_tmp_empty()

    def test_junit(self):
        r = self.run_suite("junit")
        root = junit_root(self, r)
        suite = root.find("testsuite")
        if suite.get("failures") == "0":
            self.skipTest("the suite's ruv does not read the stand-in's fault setting")
        self.assertEqual(r.status, 101, r)
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("skipped")),
                         (str(len(self.FAILING + self.PASSING + self.ignored)), str(len(self.FAILING)),
                          str(len(self.ignored))))
        cases = {c.get("name"): c for c in suite.iter("testcase")}
        self.assertEqual(sorted(cases), sorted(self.FAILING + self.PASSING))
        for name in self.PASSING:
            self.assertEqual(list(cases[name]), [], "a passing case has no children without --show-output")
        for name in self.FAILING:
            case = cases[name]
            with self.subTest(name):
                self.assertEqual(case.get("classname"), "integration")
                self.assertEqual(case.get("time"), "0")
                self.assertEqual(case.find("failure").get("type"), "assert")
                text = case.find("system-out").text
                # Note lines may come first: what the message does not show.
                text = re.sub(r"\A(?:note: [^\n]*\n)*", "", text)
                self.assertTrue(text.startswith(f"\nthread '{name}'"), text)
                self.assertIn(" right: Some(0)\n", text)
        self.assert_tmp_empty()


if __name__ == "__main__":
    unittest.main()
