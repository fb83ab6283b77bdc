"""A failing case carries its evidence without a re-run: before its failure notice,
one note per tool run that did not end on its own with an exit status (killed by a
signal, stopped at its time limit, ended by a Windows exception), a note quoting
each stream of the judged run that its message leaves out, and a note for every
place the suite could not look into; the failure message itself stays byte for
byte what it was, and a passing case gets nothing. The kept sandbox holds
tool-runs.txt naming the case and how each run ended, and the run ends with one
line per kept home on standard error.

Each fault runs every case it fails at once (one suite run), so a hang costs the
longest time limit once."""

import os
import re
import shutil
import unittest

import harness
import suite_cases as cases
from harness import json_events, junit_root, read_bytes

SECTION_HEAD = re.compile(r"^---- (\S+) stdout ----\n", re.M)
KEPT_IN_SECTION = re.compile(r"^sandbox kept: (.*)\n", re.M)
KEPT_AT_END = re.compile(r"^sandbox kept: ([^:\s]+): (.*)$", re.M)
HINT = "note: set the environment variable SUITE_BACKTRACE=1 to display a backtrace\n"
NOTICE = re.compile(r"\nthread '(?P<name>[^']*)' \(\d+\) panicked at [^\n]*:\n")
FLOOD = 300_000
# The output limit the flood tests set, and its setting.
LIMIT = 192 * 1024
LIMIT_SETTING = {"SUITE_OUTPUT_LIMIT": "192KiB"}

if harness.ON_WINDOWS_BUILD:
    CRASHED = "ended with exception 0xC0000005 (access violation)"
    CRASH_CODE = "Some(-1073741819)"
    CRASH_RECORD = "exception 0xC0000005 (access violation)"
    HANG_CODE = "Some(1)"  # the job is ended with status 1
else:
    CRASHED = "was killed by signal 6 (SIGABRT)"
    CRASH_CODE = "None"
    CRASH_RECORD = "killed by signal 6 (SIGABRT)"
    HANG_CODE = "None"


def stopped(case):
    return f"was stopped at its time limit of {cases.TIME_LIMIT[case]} s"


def exit_message(case, a, code, stderr, stdout=""):
    """The message of a case whose tool run ended with `code` before doing its work."""
    return {
        cases.SCAN: lambda: cases.eq_failure(
            "listener should exit 0 (PULSE_TRIGGER or signoff); got code=" + code
            + " stderr=" + stderr, code),
        cases.SIGNOFF: lambda: cases.eq_failure(
            "signoff teardown MUST exit 0 (D10 + D12 + SC5); got code=" + code
            + " stderr=" + stderr, code),
        cases.COMMUNE: lambda: cases.eq_failure(
            "psyche-download MUST exit 0 (Pending append makes payload Some); got code=" + code
            + " stdout=" + stdout + " stderr=" + stderr, code),
        cases.BOTH: lambda: cases.eq_failure("psyche-download exit 0; stdout=" + stdout, code),
        cases.STALE: lambda: f"stale .claude/{a}-signoff.md still on disk post-startup; stdout="
                             + stdout + " stderr=" + stderr,
    }[case]()


class Section:
    def __init__(self, notes, message, home):
        self.notes, self.message, self.home = notes, message, home


class FailureNotes(cases.SuiteRunCase):
    def run_faulted(self, fault, names, env_extra=None, command=None):
        """Runs the named cases at once with `fault`, keeping the homes of failing
        cases (removed after the test). The result, and each case's failure section."""
        extra = {"RUV_STANDIN_FAULT": fault, "SUITE_KEEP_SANDBOX": "failed"}
        extra.update(env_extra or {})
        args = ["--show-output", "--test-threads", str(len(names)), "--exact"] + list(names)
        result = self.run_exe(cases.SUITE, args, env_extra=extra, wrapper=command or ())
        self.assert_no_standin_left()
        for _, path in KEPT_AT_END.findall(result.err):
            self.addCleanup(shutil.rmtree, harness.host_path(path), ignore_errors=True)
        return result, self.failure_sections(result)

    def failure_sections(self, result):
        out = result.out
        failures = out[out.index("\nfailures:\n"):] if "\nfailures:\n" in out else ""
        parts = SECTION_HEAD.split(failures)
        found = {}
        for name, text in zip(parts[1::2], parts[2::2]):
            text = re.split(r"\n\nfailures:\n", text)[0]
            notes = []
            while text.startswith("note: "):
                line, text = text.split("\n", 1)
                notes.append(line)
            notice = NOTICE.match(text)
            self.assertIsNotNone(notice, text[:300])
            self.assertEqual(notice["name"], name)
            kept = KEPT_IN_SECTION.findall(text)
            self.assertEqual(len(kept), 1, text[-300:])
            body = text[notice.end():text.rindex("sandbox kept: ")].replace(HINT, "")
            found[name] = Section(notes, body[:-1], kept[0])
        return found

    def agent_of(self, case, section):
        """The case's agent, as its record of runs names it."""
        runs = read_bytes(cases.join(section.home, "tool-runs.txt")).decode("utf-8")
        return re.search(re.escape(cases.PREFIX[case]) + r"-\d+-\d+", runs)[0]

    def stream_notes(self, case, section):
        agent = self.agent_of(case, section)
        words = cases.run_words(case, agent)
        return [f"note: {words} wrote to {stream}: "
                + cases.quote(read_bytes(cases.join(section.home, f"tool-run-1.{stream}"))
                              .decode("utf-8"))
                for stream in cases.unquoted_streams(case, section.message)]

    def check_faulted(self, fault, rows, passing=(), env_extra=None, command=None,
                      refusals=False):
        """rows: case -> (ending note or None, expected message or None (not checked),
        tool-runs.txt ending). Every case in `passing` passes without a note. With
        `refusals`, each failure opens with one note on a place the suite could not
        look into (checked by the caller)."""
        names = sorted(list(rows) + list(passing))
        result, sections = self.run_faulted(fault, names, env_extra, command)
        self.assertEqual(result.status, 101, result)
        self.assertEqual(sorted(sections), sorted(rows), result)
        self.assertNotIn("note: ruv ", result.out.split("\nfailures:\n")[0])
        kept_at_end = dict(KEPT_AT_END.findall(result.err))
        self.assertTrue(result.err.endswith("\n"), result.err)
        self.assertEqual(result.err.count("sandbox kept: "), len(rows), result.err)
        for case, (ending, message_for, record) in rows.items():
            with self.subTest(fault=fault, case=case):
                section = sections[case]
                agent = self.agent_of(case, section)
                if message_for is not None:
                    self.assertEqual(section.message, message_for(agent))
                refused = section.notes[:1] if refusals else []
                expected = refused + ([f"note: {cases.run_words(case, agent)} {ending}"]
                                      if ending else []) + self.stream_notes(case, section)
                self.assertEqual(section.notes, expected)
                self.assertEqual(kept_at_end.get(case), section.home)
                runs = read_bytes(cases.join(section.home, "tool-runs.txt")).decode("utf-8")
                self.assertTrue(runs.startswith(f'case: "{case}"\n\n'), runs[:200])
                self.assertIn(f"\n  ended: {record}\n", runs)
        return sections

    def test_a_crash_is_named_with_its_signal_or_exception(self):
        crash = "ruv: about to crash\n"
        self.check_faulted("crash", {
            case: (CRASHED, lambda a, case=case: exit_message(case, a, CRASH_CODE, crash),
                   CRASH_RECORD) for case in cases.TOOL_CASES})

    def test_a_hang_is_named_as_stopped_at_its_time_limit(self):
        hang = "ruv: hanging\n"
        self.check_faulted("hang", {
            case: (stopped(case), lambda a, case=case: exit_message(case, a, HANG_CODE, hang),
                   "stopped at the time limit") for case in cases.TOOL_CASES})

    def test_an_exit_code_adds_only_the_streams_the_message_leaves_out(self):
        failing = [cases.BOTH, cases.COMMUNE, cases.SCAN, cases.SIGNOFF]
        expected = {case: next(e for c, f, e in cases.FAILURES if c == case and f == "exit:3")
                    for case in (cases.BOTH, cases.COMMUNE)}
        rows = {case: (None, None, "exit status 3") for case in failing}
        sections = self.check_faulted("exit:3", rows, passing=[cases.STALE])
        for case, message_for in expected.items():
            with self.subTest(case=case):
                agent, home = self.values_in(sections[case].message, case)
                self.assertEqual(self.masked(sections[case].message),
                                 message_for(agent, home, cases.TS_MASK))
        # The both case's message shows stdout only: the note brings the tool's error text.
        agent = self.agent_of(cases.BOTH, sections[cases.BOTH])
        self.assertEqual(sections[cases.BOTH].notes, [
            f"note: ruv live psyche-download {agent} wrote to stderr: "
            + cases.quote(cases.exit_report(3))])

    def test_a_flood_on_either_stream_is_quoted_whole_where_the_message_leaves_it_out(self):
        for stream in ("stdout", "stderr"):
            with self.subTest(stream=stream):
                sections = self.check_faulted(
                    f"flood-{stream}:{FLOOD}",
                    {case: (None, None, "exit status 2") for case in cases.TOOL_CASES})
                quoted = {case for case in cases.TOOL_CASES
                          if stream not in cases.unquoted_streams(case, sections[case].message)}
                for case in cases.TOOL_CASES:
                    longest = max(map(len, sections[case].notes), default=0)
                    self.assertEqual(longest > FLOOD, case not in quoted, case)

    # A tool that floods a stream is stopped as soon as the stream passes
    # SUITE_OUTPUT_LIMIT (192 KiB here, to keep the runs short): every case fails
    # on the bytes kept, which are exactly the limit's, with a note naming the stop
    # and the stream, however long the cases' time limits; nothing is left behind.
    # A tool that writes no more than the limit is untouched.
    def test_a_flood_stops_the_run_at_the_limit_keeping_exactly_the_limits_bytes(self):
        for fault, streams in (("flood-endless:stdout", ["stdout"]),
                               ("flood-endless:stderr", ["stderr"]),
                               ("flood-endless:both", ["stdout", "stderr"])):
            with self.subTest(fault=fault):
                names = sorted(cases.TOOL_CASES)
                result, sections = self.run_faulted(fault, names, LIMIT_SETTING)
                self.assertEqual(result.status, 101, result)
                self.assertEqual(sorted(sections), names, result)
                for case in names:
                    section = sections[case]
                    agent = self.agent_of(case, section)
                    # With both streams flooding, the one that passed first is named.
                    stream = section.notes[0].rsplit(" ", 1)[-1] if section.notes else None
                    self.assertIn(stream, streams, (case, section.notes[:1]))
                    kept = read_bytes(cases.join(section.home, f"tool-run-1.{stream}"))
                    self.assertEqual(len(kept), LIMIT, case)
                    self.assertTrue(kept.startswith(stream[3:].encode() + b" 000000 "), kept[:40])
                    ending = ("was stopped at its output limit: it wrote more than 192 KiB to "
                              + stream)
                    self.assertEqual(section.notes,
                                     [f"note: {cases.run_words(case, agent)} {ending}"]
                                     + self.stream_notes(case, section), case)
                    runs = read_bytes(cases.join(section.home, "tool-runs.txt")).decode("utf-8")
                    self.assertIn("\n  output limit: 192 KiB a stream\n", runs)
                    self.assertIn("\n  ended: stopped at the output limit: it wrote more than "
                                  f"192 KiB to {stream}\n  ended by the time limit: no\n"
                                  f"  exit code: {HANG_CODE}\n", runs)

    def test_nothing_is_left_behind_after_a_flood(self):
        extra = {"RUV_STANDIN_FAULT": "flood-endless:both", **LIMIT_SETTING}
        result = self.run_suite(["--test-threads", str(len(cases.TOOL_CASES)), "--exact",
                                 *cases.TOOL_CASES], env_extra=extra)
        self.assertEqual(result.status, 101, result)
        self.assertIn(f"0 passed; {len(cases.TOOL_CASES)} failed", result.out)
        self.assertLessEqual(len(result.out_bytes), len(cases.TOOL_CASES) * 8 * LIMIT)
        self.assert_no_standin_left()
        self.assert_tmp_empty()

    def test_a_tool_that_writes_up_to_the_limit_is_untouched(self):
        sections = self.check_faulted(
            f"flood-stdout:{LIMIT}",
            {case: (None, None, "exit status 2") for case in cases.TOOL_CASES},
            env_extra=LIMIT_SETTING)
        for case, section in sections.items():
            with self.subTest(case=case):
                kept = read_bytes(cases.join(section.home, "tool-run-1.stdout"))
                self.assertEqual(len(kept), LIMIT)

    @unittest.skipIf(harness.ON_WINDOWS_BUILD, "a POSIX access mode; wine maps no refusal")
    def test_a_tool_home_that_cannot_be_looked_into_is_noted_never_taken_for_empty(self):
        command = None
        if os.geteuid() == 0:
            # Root may look anywhere: the suite runs as an unprivileged user.
            if shutil.which("setpriv") is None:
                self.skipTest("no setpriv to leave root")
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            os.chmod(self.tmp, 0o777)
        denied = r"Permission denied \(kind: PermissionDenied, os error 13\)"
        refusal_of = {
            cases.SCAN: lambda h, a: cases.join(h, ".qem", "ruvery", f"{a}-psyche", "spool.db"),
            cases.SIGNOFF: lambda h, a: cases.join(h, ".qem", "ruvery", f"{a}-psyche", "spool.db"),
            cases.COMMUNE: lambda h, a: cases.context_path(h, a),
            cases.BOTH: lambda h, a: cases.context_path(h, a),
        }
        messages = {
            cases.SCAN: lambda a: f"expected a file_drop kind=commune EVENT in {a}-psyche's spool; "
                                  "got 0 bodies: []",
            cases.SIGNOFF: lambda a: f"expected file_drop kind=signoff EVENT in {a}-psyche's "
                                     "spool; bodies=[]",
            cases.COMMUNE: None,
            cases.BOTH: None,
        }
        sections = self.check_faulted(
            "close-tool-home", {case: (None, messages[case], "exit status 0") for case in refusal_of},
            command=command, refusals=True)
        for case, path_of in refusal_of.items():
            with self.subTest(case=case):
                section = sections[case]
                path = path_of(section.home, self.agent_of(case, section))
                self.assertRegex(section.notes[0],
                                 r"\Anote: could not look at " + re.escape(path) + ": " + denied
                                 + r"\Z")
                if case in (cases.COMMUNE, cases.BOTH):
                    # Not taken for "not created": the read names the refusal.
                    self.assertIn(path, section.message)
                    self.assertIn("PermissionDenied", section.message)


class JsonAndJunitCarryTheNotes(cases.SuiteRunCase):
    def test_the_notes_stand_in_the_failures_captured_output(self):
        unstable = {"SUITE_ALLOW_UNSTABLE": "1", "RUV_STANDIN_FAULT": "exit:3"}
        base = ["--test-threads", "1", "--exact", cases.BOTH, "-Z", "unstable-options", "--format"]
        note = re.compile(r"\Anote: ruv live psyche-download \S+ wrote to stderr: "
                          + re.escape(cases.quote(cases.exit_report(3))) + r"\n\nthread ")
        result = self.run_suite(base + ["json"], env_extra=unstable)
        [event] = [e for e in json_events(self, result)
                   if e.get("name") == cases.BOTH and e.get("event") == "failed"]
        self.assertRegex(event["stdout"], note)
        result = self.run_suite(base + ["junit"], env_extra=unstable)
        case = junit_root(self, result).find(f".//testcase[@name='{cases.BOTH}']")
        self.assertRegex("".join(case.find("system-out").itertext()), note)


if __name__ == "__main__":
    unittest.main()
