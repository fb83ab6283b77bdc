"""The native executables as users receive them: a failing case's backtrace names
the case's function with its file and line, in a static and in a dynamic link,
and the suite runs in an environment that holds nothing but itself, its tool, a
temporary directory and a password file."""

import os
import re
import shutil
import struct
import subprocess
import unittest

import harness
import suite_cases

SYNTH = "synthetic_suite"
SYNTH_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runner", "testing",
                            "synthetic_suite.cpp")
SANITIZED = os.environ.get("FDI_SANITIZED", "0") == "1"
TERMINFO_DIRS = ("/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo")
FRAME = re.compile(r"  (\d+): (.+)")


def dynamic_loader(path):
    """The program interpreter an ELF executable names, or None for a static one."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:5] != b"\x7fELF\x02":  # 64-bit ELF only; the native builds are
        raise ValueError(f"{path} is not a 64-bit ELF file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
        if p_type == 3:  # PT_INTERP
            return data[p_offset:p_offset + p_filesz].rstrip(b"\0").decode()
    return None


def backtrace_frames(output):
    """The frames of the first backtrace in `output`, as (index, text) pairs."""
    at = output.index("stack backtrace:\n") + len("stack backtrace:\n")
    frames = []
    for line in output[at:].split("\n"):
        m = FRAME.fullmatch(line)
        if m is None:
            break
        frames.append((int(m.group(1)), m.group(2)))
    return frames


def names(text, function):
    """Whether a frame's text names `function` (with or without its parameters)."""
    return re.match(rf"(.*[\s:])?{re.escape(function)}(\[[^\]]*\])?(\(| at |$)", text) is not None


def frame_location(frames, function):
    """(file, line) of the first frame that names `function`."""
    for _, text in frames:
        m = re.fullmatch(r"(.*?) at (.+):(\d+)", text)
        if m and names(m.group(1), function):
            return m.group(2), int(m.group(3))
    return None


class BacktraceChecks:
    def assert_short_backtrace(self, output, body, source, lines, link):
        frames = backtrace_frames(output)
        self.assertTrue(frames, output)
        self.assertEqual([i for i, _ in frames], list(range(len(frames))), output)
        # It starts at the check that raised the failure and ends with the body.
        self.assertTrue(names(frames[0][1], "runner::fail"), output)
        self.assertTrue(names(frames[-1][1], body), output)
        location = frame_location(frames, body)
        self.assertIsNotNone(location, f"{link}: no file and line for {body}:\n{output}")
        file, line = location
        self.assertTrue(file.replace("\\", "/").endswith(source), f"{link}: {file}")
        self.assertIn(line, lines, f"{link}:\n{output}")


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "Windows names its frames with its own debug-help library")
class SuiteBacktrace(BacktraceChecks, suite_cases.SuiteRunCase):
    def test_a_failing_case_names_its_function_file_and_line(self):
        first, last = suite_cases.body_lines(suite_cases.SCAN)
        result = self.run_case(suite_cases.SCAN, "exit:2", env_extra={"SUITE_BACKTRACE": "1"})
        self.assertEqual(result.status, 101, result)
        link = "dynamic" if dynamic_loader(harness.exe(suite_cases.SUITE)) else "static"
        self.assert_short_backtrace(result.out, suite_cases.SCAN, "tests/file_drop_integration.cpp",
                                    range(first, last + 1), link)


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "Windows names its frames with its own debug-help library")
class DynamicBacktrace(BacktraceChecks, harness.E2ETestCase):
    """The synthetic suite is linked against the shared C library, as
    FDI_FULLY_STATIC=OFF links the suite."""

    def synth(self, setting):
        return self.run_exe(SYNTH, ["--test-threads", "1", "--exact", "fails_condition"],
                            env_extra={"SYNTH_SUITE": "failing", "SUITE_BACKTRACE": setting})

    def test_a_failing_body_names_its_function_file_and_line(self):
        self.assertIsNotNone(dynamic_loader(harness.exe(SYNTH)), "the synthetic suite is linked dynamically")
        with open(SYNTH_SOURCE, encoding="utf-8") as f:
            source = f.read()
        # A one-line body: the failing check is on the line of its definition.
        line = source.count("\n", 0, source.index("void fails_condition() {")) + 1
        result = self.synth("1")
        self.assertEqual(result.status, 101, result)
        self.assert_short_backtrace(result.out, "fails_condition", "runner/testing/synthetic_suite.cpp",
                                    [line], "dynamic")

    def test_the_full_form_adds_the_capturing_code_and_the_runner_below_the_body(self):
        result = self.synth("full")
        self.assertEqual(result.status, 101, result)
        texts = [text for _, text in backtrace_frames(result.out)]
        found = [next((i for i, t in enumerate(texts) if names(t, name)), None)
                 for name in ("capture_backtrace", "runner::fail", "fails_condition", "call_test_body")]
        self.assertNotIn(None, found, result.out)
        self.assertEqual(found, sorted(found), result.out)


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "a POSIX root directory")
@unittest.skipIf(SANITIZED, "the sanitizer builds need the shared runtimes")
class MinimalEnvironment(suite_cases.SuiteRunCase):
    """The suite and its tool in a root directory of their own (chroot, so no
    /etc/nsswitch.conf, no /proc and no shared libraries), started with an empty
    environment (no HOME, no TMPDIR, no PATH)."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("changing the root directory needs root")
        self.tool = suite_cases.TOOL or harness.exe("ruv-standin")
        for program in (harness.exe(suite_cases.SUITE), self.tool):
            if dynamic_loader(program) is not None:
                self.skipTest(f"{program} is linked dynamically (FDI_FULLY_STATIC=OFF)")
        self.root = os.path.join(self.tmp, "root")
        # The programs keep their absolute paths: the suite has its tool's path built in.
        for program in (harness.exe(suite_cases.SUITE), self.tool):
            inside = os.path.join(self.root, program.lstrip("/"))
            os.makedirs(os.path.dirname(inside), exist_ok=True)
            shutil.copy2(program, inside)
        # A build below /tmp has already made the root's /tmp for its programs.
        os.makedirs(os.path.join(self.root, "tmp"), exist_ok=True)
        self.tmp_before = set(os.listdir(os.path.join(self.root, "tmp")))
        os.chmod(os.path.join(self.root, "tmp"), 0o1777)
        os.makedirs(os.path.join(self.root, "etc"))
        self.write_passwd("/root")

    def assert_tmp_empty(self):
        # The runs' sandbox homes are made in the root's /tmp, checked below.
        pass

    def write_passwd(self, home):
        with open(os.path.join(self.root, "etc", "passwd"), "w", encoding="utf-8") as f:
            f.write(f"daemon:x:1:1:daemon:/usr/sbin:/bin/sh\nroot:x:0:0:root:{home}:/bin/sh\n")

    def run_rooted(self, args, env=None):
        def enter_root():
            os.chroot(self.root)
            os.chdir("/")

        try:
            return harness.run(harness.command(suite_cases.SUITE, args), env=env or {},
                               preexec_fn=enter_root)
        except subprocess.SubprocessError as e:
            if isinstance(e, subprocess.TimeoutExpired):
                raise
            self.skipTest(f"the root directory could not be changed: {e}")

    def test_the_suite_lists_and_runs_with_nothing_but_itself(self):
        cases = harness.suite_listing()
        listing = self.run_rooted(["--list"])
        self.assertEqual(listing.status, 0, listing)
        self.assertTrue(listing.out.endswith(f"\n{len(cases.names)} tests, 0 benchmarks\n"), listing)
        self.assertEqual(listing.err, "")

        run = self.run_rooted(["--test-threads", "2"])
        self.assertEqual(run.status, 0, run)
        self.assertIn(f"\ntest result: ok. {harness.tally(len(cases.active), 0, len(cases.ignored))}; "
                      "0 measured; 0 filtered out; finished in ", run.out)
        self.assertEqual(set(os.listdir(os.path.join(self.root, "tmp"))), self.tmp_before)


    def test_a_backtrace_names_the_case_without_proc(self):
        run = self.run_rooted(["--test-threads", "1", "--exact", suite_cases.SCAN],
                              env={"SUITE_BACKTRACE": "1", "RUV_STANDIN_FAULT": "exit:2"})
        self.assertEqual(run.status, 101, run)
        frames = backtrace_frames(run.out)
        self.assertTrue(frames and names(frames[-1][1], suite_cases.SCAN), run)

    def test_without_home_the_password_file_names_the_home_directory(self):
        # Seen through the terminal description in the home's .terminfo: found,
        # the report is coloured; not found, it is not.
        entry = next((path for path in (os.path.join(d, "x", "xterm") for d in TERMINFO_DIRS)
                      if os.path.isfile(path)), None)
        if entry is None:
            self.skipTest("no compiled xterm description on this machine")
        described = os.path.join(self.root, "home", "ann", ".terminfo", "x")
        os.makedirs(described)
        shutil.copy(entry, described)
        for home, coloured in (("/home/ann", True), ("/home/bob", False)):
            with self.subTest(home=home):
                self.write_passwd(home)
                run = self.run_rooted(["--color", "always", "--include-ignored", "--exact",
                                       harness.suite_listing().placeholders[0]], env={"TERM": "xterm"})
                self.assertEqual(run.status, 0, run)
                self.assertEqual("\x1b[" in run.out, coloured, run)


if __name__ == "__main__":
    unittest.main()
