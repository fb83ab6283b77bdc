"""The tool launcher seen from outside: large and invalid output, standard
input, crashes, runs cut at their limit, descendants that hold the output pipes
or outlive the tool, the sandbox environment, a link out of the home, and a tool
that cannot be started."""

import os
import re
import shutil
import tempfile
import unittest

import harness
import suite_cases as cases
from harness import MISSING_TOOL_SUITE
from suite_cases import SCAN, SIGNOFF, COMMUNE, BOTH, STALE, eq_failure

POSIX = not harness.ON_WINDOWS_BUILD


def scan_exit_failure(code, stderr):
    return eq_failure("listener should exit 0 (PULSE_TRIGGER or signoff); got code="
                      f"{code} stderr={stderr}", code)


def flood_text(stream):
    """What the stand-in writes to `stream` ("out"/"err") with the fault flood."""
    lines = []
    for i in range((1 << 20) // 64):
        line = f"{stream} {i:06d} "
        while len(line) < 63:
            line += chr(ord("a") + (len(line) + i) % 26)
        lines.append(line + "\n")
    return "".join(lines)


class Launcher(cases.SuiteRunCase):
    def test_output_beyond_a_pipe_buffer_arrives_whole(self):
        result = self.run_case(SCAN, "flood")
        message = self.failure_of(result, SCAN)
        self.assertEqual(message, scan_exit_failure("Some(2)", flood_text("err")))

    def test_a_standard_output_flood_is_quoted_whole_in_the_failure(self):
        # Several MiB, not a whole number of lines: every byte reaches the
        # message, which is built once and shared with the failure section.
        size = 3 * (1 << 20) + 100
        block = flood_text("out")
        flood = (block * (size // len(block) + 1))[:size]
        result = self.run_case(COMMUNE, f"flood-stdout:{size}")
        message = self.failure_of(result, COMMUNE)
        self.assertEqual(message, eq_failure(
            "psyche-download MUST exit 0 (Pending append makes payload Some); got code=Some(2) "
            f"stdout={flood} stderr=", "Some(2)"))

    def test_invalid_utf8_is_replaced_and_the_rest_kept(self):
        result = self.run_case(SCAN, "invalid-utf8-stderr")
        message = self.failure_of(result, SCAN)
        self.assertEqual(message, scan_exit_failure(
            "Some(2)", "before \ufffd middle \ufffd after \U0001F600 end\n"))

    def test_standard_input_is_at_end_of_file(self):
        result = self.run_case(SCAN, "read-stdin")
        message = self.failure_of(result, SCAN)
        self.assertEqual(message, scan_exit_failure(
            "Some(2)", "ruv: standard input ended after 0 bytes\n"))
        # Had standard input stayed open, the read would have lasted to the limit.
        self.assertLess(result.elapsed, 12, result)

    @unittest.skipUnless(POSIX, "a crash reports a negative code on Windows")
    def test_a_crash_has_no_exit_code(self):
        result = self.run_case(SCAN, "crash")
        message = self.failure_of(result, SCAN)
        self.assertEqual(message, scan_exit_failure("None", "ruv: about to crash\n"))

    def test_a_hang_is_ended_at_the_limit_with_what_it_wrote(self):
        result = self.run_case(SCAN, "hang")
        message = self.failure_of(result, SCAN)
        code = "None" if POSIX else "Some(1)"
        self.assertEqual(message, scan_exit_failure(code, "ruv: hanging\n"))
        # The 15-second limit, and not much more; generous for a loaded machine.
        self.assertGreater(result.elapsed, 14, result)
        self.assertLess(result.elapsed, 24, result)

    def test_a_grandchild_holding_the_pipes_does_not_hold_the_run(self):
        # The tool ends at once, its grandchild keeps the output pipes for ten
        # minutes: collection ends a grace period after the tool's end, the
        # grandchild is ended with the run (checked after every run), and the
        # case passes.
        result = self.run_case(COMMUNE, "grandchild")
        self.assertEqual(result.status, 0, result)
        self.assertIn(f"test {COMMUNE} ... ok\n", result.out)
        self.assertLess(result.elapsed, 20, result)

    def test_a_daemon_does_not_outlive_the_run(self):
        for case in (BOTH, SIGNOFF):
            with self.subTest(case=case):
                result = self.run_case(case, "daemon")
                self.assertEqual(result.status, 0, result)
                self.assertIn(f"test {case} ... ok\n", result.out)

    def test_runs_in_parallel_keep_their_outputs_apart(self):
        result = self.run_suite(["--test-threads", str(len(cases.TOOL_CASES))] + cases.tool_and_ignored_cases(),
                                "grandchild")
        self.assertEqual(result.status, 0, result)
        self.assertIn(harness.tally(len(cases.TOOL_CASES), 0, len(harness.suite_listing().ignored)), result.out)

    def test_the_sandbox_environment_overrides_ours_and_the_rest_passes(self):
        env_extra = {"HOME": "/suite/home", "USERPROFILE": "/suite/profile",
                     "QEM_HOME": "/suite/qem", "QEM_TRAMPOLINE_GUARD": "0",
                     "FDI_PROBE": "probe value with spaces",
                     "PATH": os.environ.get("PATH", "") + os.pathsep + "/fdi-probe-dir"}
        result = self.run_case(SCAN, "show-env", env_extra=env_extra)
        message = self.failure_of(result, SCAN)
        _, home = self.values_in(message, SCAN)
        self.assertTrue(home, message)
        # Under wine, PATH is the prefix's own: the pass-through is shown by FDI_PROBE.
        path = re.search(r"\nPATH=([^\n]*)\n", message)[1] if harness.ON_WINDOWS_BUILD \
            else env_extra["PATH"]
        stderr = (f"HOME={home}\nUSERPROFILE={home}\nQEM_HOME={cases.join(home, '.qem')}\n"
                  f"QEM_TRAMPOLINE_GUARD=1\nPATH={path}\n"
                  f"FDI_PROBE=probe value with spaces\ncwd={cases.join(home, 'work')}\n")
        self.assertEqual(message, scan_exit_failure("Some(2)", stderr))

    @unittest.skipUnless(POSIX, "creating symbolic links needs privileges on Windows")
    def test_releasing_the_home_never_follows_a_link_out_of_it(self):
        outside = tempfile.mkdtemp(prefix="fdi-e2e-outside-")
        self.addCleanup(shutil.rmtree, outside, ignore_errors=True)
        with open(os.path.join(outside, "precious.txt"), "w") as f:
            f.write("keep me")
        os.mkdir(os.path.join(outside, "sub"))
        result = self.run_case(SCAN, "link-out", env_extra={"RUV_STANDIN_LINK_TARGET": outside})
        self.assertEqual(result.status, 0, result)
        self.assertEqual(sorted(os.listdir(outside)), ["precious.txt", "sub"])
        with open(os.path.join(outside, "precious.txt")) as f:
            self.assertEqual(f.read(), "keep me")


class MissingTool(cases.SuiteRunCase):
    needs_standin = False

    def test_a_tool_that_does_not_exist_fails_every_case_with_its_spawn_message(self):
        result = self.run_suite(cases.tool_and_ignored_cases(), exe=MISSING_TOOL_SUITE)
        self.assertEqual(result.status, 101, result)
        self.assertIn("test result: FAILED. "
                      + harness.tally(0, len(cases.TOOL_CASES), len(harness.suite_listing().ignored)), result.out)
        missing = os.path.join(harness.BIN_DIR, "no-such-directory", "ruv-missing")
        spawn_message = {SCAN: "listener failed to spawn", SIGNOFF: "listener failed to spawn",
                         COMMUNE: "psyche-download failed to spawn",
                         BOTH: "psyche-download failed to spawn", STALE: "live start failed to spawn"}
        for case, what in spawn_message.items():
            with self.subTest(case=case):
                notice = re.search(
                    rf"\nthread '{case}' \(\d+\) panicked at tests\\file_drop_integration\.cpp:"
                    r"\d+:\d+:\n(?P<message>[^\n]*)\n", result.out)
                self.assertIsNotNone(notice, result)
                message = notice["message"]
                self.assertTrue(message.startswith(what + ": "), message)
                self.assertIn(os.path.abspath(missing), message)
                self.assertIn("NotFound", message)


if __name__ == "__main__":
    unittest.main()
