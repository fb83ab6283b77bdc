"""SUITE_KEEP_SANDBOX: the homes of failing cases (or of every case) stay on
disk for inspection, each announced in its case's output and holding the
record of the case's tool runs; unset, nothing changes; a bad value stops the
run before any output.

The stand-in fault exit:3 fails four cases and lets the live start case pass.
The runs are of the cases that run the tool (suite_cases.TOOL_CASES)."""

import os
import re
import shutil
import unittest

import harness
import suite_cases as cases
from harness import json_events, junit_root, read_bytes
from suite_cases import KEPT

VARIABLE = "SUITE_KEEP_SANDBOX"
FAULT = "exit:3"
FAILING = [cases.BOTH, cases.COMMUNE, cases.SCAN, cases.SIGNOFF]
RUN_HEAD = re.compile(r"^run \d+$", re.M)
SECTION_HEAD = re.compile(r"^---- (\S+) stdout ----\n", re.M)
SCAN_ARGS = ["poll", None, "listen", "--setup", "--timeout", "800", "--pulse-interval", "3"]


def home_pattern(tmp):
    base = harness.WINDOWS_TEMP_PATTERN if harness.ON_WINDOWS_BUILD else re.escape(tmp)
    return re.compile(base + re.escape(cases.SEP) + r"\.tmp[A-Za-z0-9]{6}")


class KeepSandbox(cases.SuiteRunCase):
    def run_keeping(self, args, value, fault=FAULT, env_extra=None):
        """Runs the suite; every home it announces is removed after the test."""
        extra = dict(env_extra or {})
        if value is not None:
            extra[VARIABLE] = value
        if fault is not None:
            extra["RUV_STANDIN_FAULT"] = fault
        result = self.run_exe(cases.SUITE, args, env_extra=extra)
        self.assert_no_standin_left()
        for path in KEPT.findall(result.out):  # in case a check stops the test early
            self.addCleanup(shutil.rmtree, harness.host_path(path), ignore_errors=True)
        return result

    def empty_tmp(self):
        for name in os.listdir(self.tmp):
            shutil.rmtree(os.path.join(self.tmp, name))

    def sections(self, out):
        """The captured output of each test in a Pretty or Terse report, by name."""
        parts = SECTION_HEAD.split(out)
        found = {}
        for name, text in zip(parts[1::2], parts[2::2]):
            found[name] = re.split(r"\n(?:successes|failures):\n", text)[0]
        return found

    def kept_path(self, text):
        """The one home announced at the end of a test's output."""
        paths = KEPT.findall(text)
        self.assertEqual(len(paths), 1, text)
        # The last line of the output, whatever the case printed before.
        self.assertTrue(("\n" + text).rstrip("\n").endswith("\nsandbox kept: " + paths[0]), text)
        self.assertRegex(paths[0], r"\A" + home_pattern(self.tmp).pattern + r"\Z")
        self.assertTrue(os.path.isdir(harness.host_path(paths[0])), paths[0])
        self.addCleanup(shutil.rmtree, harness.host_path(paths[0]), ignore_errors=True)
        return paths[0]

    def assert_left_exactly(self, homes):
        for home in homes:
            self.assertTrue(os.path.isdir(harness.host_path(home)), home)
        if not harness.ON_WINDOWS_BUILD:  # wine's temporary directory is shared
            self.assertEqual(sorted(os.listdir(self.tmp)),
                             sorted(os.path.basename(h) for h in homes))

    def test_failed_keeps_exactly_the_failing_cases_homes_each_named_in_its_section(self):
        for value in ("failed", "1"):
            with self.subTest(value=value):
                self.empty_tmp()
                result = self.run_keeping(["--test-threads", "2"] + cases.tool_and_ignored_cases(), value)
                self.assertEqual(result.status, 101, result)
                self.assertIn(harness.tally(len(cases.TOOL_CASES) - len(FAILING), len(FAILING),
                                            len(harness.suite_listing().ignored)), result.out)
                sections = self.sections(result.out)
                self.assertEqual(sorted(sections), FAILING)
                homes = {case: self.kept_path(sections[case]) for case in FAILING}
                self.assertEqual(result.out.count("sandbox kept"), 4, result)
                self.assertEqual(len(set(homes.values())), 4)
                self.assert_left_exactly(homes.values())
                self.check_scan_record(homes[cases.SCAN])

    def check_scan_record(self, home):
        """tool-runs.txt of the scan case: its one run, enough to repeat it."""
        text = read_bytes(cases.join(home, "tool-runs.txt")).decode("utf-8")
        self.assertEqual(len(RUN_HEAD.findall(text)), 1, text)
        run = text[text.index("\nrun 1\n"):]
        listed = re.search(r"\n  arguments: 8\n((?:    \d+: .*\n){8})  working", run)
        self.assertIsNotNone(listed, run)
        args = [line.split(": ", 1)[1] for line in listed[1].splitlines()]
        agent = re.fullmatch(r'"(scan1-\d+-\d+)"', args[1])
        self.assertIsNotNone(agent, args)
        self.assertEqual(args, [cases.quote(a if a is not None else agent[1]) for a in SCAN_ARGS])
        stderr = read_bytes(cases.join(home, "tool-run-1.stderr"))
        self.assertEqual(stderr, cases.exit_report(3).encode())
        self.assertEqual(read_bytes(cases.join(home, "tool-run-1.stdout")), b"")
        for line in [
            # The stand-in as the suite finds it beside itself, in the platform's form.
            "  program: " + cases.quote(harness.native_path(harness.exe("ruv-standin"))
                                        if cases.USES_STANDIN else cases.TOOL),
            "  working directory: " + cases.quote(cases.join(home, "work")),
            "  environment changes: 4",
            '    "HOME" = ' + cases.quote(home),
            '    "USERPROFILE" = ' + cases.quote(home),
            '    "QEM_HOME" = ' + cases.quote(cases.join(home, ".qem")),
            '    "QEM_TRAMPOLINE_GUARD" = "1"',
            "  time limit: 15.000 s",
            "  ended by the time limit: no",
            "  exit code: Some(3)",
            "  stdout: 0 bytes in tool-run-1.stdout",
            f"  stderr: {len(stderr)} bytes in tool-run-1.stderr",
        ]:
            self.assertIn("\n" + line + "\n", run)

    def test_the_announcement_goes_wherever_the_cases_output_goes(self):
        unstable = {"SUITE_ALLOW_UNSTABLE": "1"}
        base = ["--test-threads", "1", "--exact", cases.SCAN]

        def terse(result):
            return self.sections(result.out)[cases.SCAN]

        def json_stdout(result):
            [event] = [e for e in json_events(self, result)
                       if e.get("name") == cases.SCAN and e.get("event") == "failed"]
            return event["stdout"]

        def junit_system_out(result):
            case = junit_root(self, result).find(f".//testcase[@name='{cases.SCAN}']")
            return "".join(case.find("system-out").itertext())

        def console(result):
            # Straight to standard output, between the test's name and its result.
            self.assertNotIn("---- ", result.out)
            head = f"\ntest {cases.SCAN} ... "
            return result.out[result.out.index(head) + len(head):result.out.index("FAILED\n")]

        formats = [
            ("terse", ["-q"], {}, terse),
            ("json", ["-Z", "unstable-options", "--format", "json"], unstable, json_stdout),
            ("junit", ["-Z", "unstable-options", "--format", "junit"], unstable, junit_system_out),
            ("no capture", ["--no-capture"], {}, console),
        ]
        for name, args, env, output_of in formats:
            with self.subTest(format=name):
                self.empty_tmp()
                result = self.run_keeping(base + args, "failed", env_extra=env)
                self.assertEqual(result.status, 101, result)
                home = self.kept_path(output_of(result))
                self.assertEqual(result.out.count("sandbox kept"), 1, result)
                self.assert_left_exactly([home])

    def test_all_keeps_every_home_and_records_each_run(self):
        result = self.run_keeping(["--show-output", "--exact", *cases.TOOL_CASES], "all", fault=None)
        self.assertEqual(result.status, 0, result)
        sections = self.sections(result.out)
        self.assertEqual(sorted(sections), cases.TOOL_CASES)
        homes = {case: self.kept_path(sections[case]) for case in cases.TOOL_CASES}
        self.assert_left_exactly(homes.values())
        for case, home in homes.items():
            with self.subTest(case=case):
                text = read_bytes(cases.join(home, "tool-runs.txt")).decode("utf-8")
                self.assertEqual(len(RUN_HEAD.findall(text)), 1, text)
                # The live start case runs until its 3-second limit ends it.
                ended = "yes" if case == cases.STALE else "no"
                self.assertIn(f"\n  ended by the time limit: {ended}\n", text)
                if case != cases.STALE:
                    self.assertIn("\n  exit code: Some(0)\n", text)

    def test_unset_empty_and_zero_remove_every_home_and_change_nothing(self):
        def masked(text):
            text = re.sub(r"scan1-\d+-\d+", "scan1-AGENT", text)  # the notes name the run
            return harness.mask_finish_time(harness.mask_thread_ids(text))

        outputs = {}
        for value in (None, "", "0"):
            with self.subTest(value=value):
                result = self.run_keeping(["--test-threads", "1", "--exact", cases.SCAN], value)
                self.assertEqual(result.status, 101, result)
                self.assertNotIn("sandbox kept", result.out)
                self.assert_tmp_empty()
                outputs[value] = (masked(result.out), result.err)
        self.assertEqual(outputs[""], outputs[None])
        self.assertEqual(outputs["0"], outputs[None])

    def test_an_invalid_value_is_fatal_before_any_output(self):
        for value in ("yes", "ALL", "2", " failed"):
            with self.subTest(value=value):
                result = self.run_keeping([], value)
                self.assertEqual(result.status, 101, result)
                self.assertEqual(result.out, "")
                self.assertRegex(result.err, harness.setup_error(re.escape(
                    f"{VARIABLE} is `{value}`, should be empty, `0`, `failed`, `1` or `all`.")))
                self.assert_tmp_empty()
        # Listing runs nothing, so the variable does not matter to it.
        listed = self.run_keeping(["--list"], "yes")
        self.assertEqual(listed.status, 0, listed)


if __name__ == "__main__":
    unittest.main()
