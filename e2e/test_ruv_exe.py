"""RUV_EXE names the tool for one run in place of the one the suite was built
with: the cases run it, and the settings file and the record of runs name it.
A value that cannot name a tool stops the run before any case starts."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness
import suite_cases as cases
from harness import MISSING_TOOL_SUITE
from suite_cases import KEPT

VARIABLE = "RUV_EXE"
SHOULD = ", should be empty or the absolute path of an existing file"


class RuvExe(cases.SuiteRunCase):
    def setUp(self):
        super().setUp()
        # Outside the private temporary directory, which must stay empty.
        self.tools = tempfile.mkdtemp(prefix="fdi-e2e-tools-")
        self.addCleanup(shutil.rmtree, self.tools, ignore_errors=True)

    def copy_of_standin(self):
        copy = os.path.join(self.tools, "other-ruv" + harness.EXE_SUFFIX)
        shutil.copy2(harness.exe("ruv-standin"), copy)
        return copy

    def test_the_named_tool_is_the_one_run_and_named(self):
        # The suite built with a tool that does not exist passes every case
        # only if the named copy is what runs.
        copy = harness.native_path(self.copy_of_standin())
        result = self.run_exe(MISSING_TOOL_SUITE, ["--show-output"] + cases.tool_and_ignored_cases(),
                              env_extra={VARIABLE: copy, "SUITE_KEEP_SANDBOX": "all"})
        homes = KEPT.findall(result.out)
        for home in homes:
            self.addCleanup(shutil.rmtree, harness.host_path(home), ignore_errors=True)
        self.assertEqual(result.status, 0, result)
        self.assertIn(f"test result: ok. {harness.tally(len(cases.TOOL_CASES), 0, len(harness.suite_listing().ignored))};",
                      result.out)
        self.assertEqual(len(homes), len(cases.TOOL_CASES), result)
        for home in homes:
            with self.subTest(home=home):
                runs = self.read(home, "tool-runs.txt")
                self.assertIn("\nrun 1\n  program: " + cases.quote(copy) + "\n", runs)
                settings = self.read(home, ".claude", "settings.json")
                # Windows writes the path with forward slashes; elsewhere JSON-escaped.
                named = (copy.replace("\\", "/") if harness.ON_WINDOWS_BUILD
                         else copy.replace("\\", "\\\\"))
                self.assertEqual(settings, '{"env":{"RUV":"%s","LIVE":"%s live"},"hooks":{}}'
                                 % (named, named))
        self.assert_no_standin_left()

    def read(self, home, *parts):
        with open(harness.host_path(cases.join(home, *parts)), encoding="utf-8") as f:
            return f.read()

    def test_an_empty_value_keeps_the_built_in_tool(self):
        result = self.run_suite(["--exact", cases.SCAN], env_extra={VARIABLE: ""})
        self.assertEqual(result.status, 0, result)
        self.assertIn(f"test {cases.SCAN} ... ok", result.out)

    def test_a_value_that_names_no_file_stops_the_run_before_any_case(self):
        relative = "ruv" + harness.EXE_SUFFIX
        dot = "." + cases.SEP + relative
        missing = harness.native_path(os.path.join(self.tools, "missing" + harness.EXE_SUFFIX))
        directory = harness.native_path(self.tools)
        rows = [
            (relative, f"`{relative}`{SHOULD} (it is not an absolute path)."),
            (dot, f"`{dot}`{SHOULD} (it is not an absolute path)."),
            (missing, f"`{missing}`{SHOULD} (nothing is there)."),
            (directory, f"`{directory}`{SHOULD} (it is not a file)."),
        ]
        # Files the platform cannot start.
        no_interpreter = os.path.join(self.tools, "script-without-interpreter" + harness.EXE_SUFFIX)
        with open(no_interpreter, "w", encoding="utf-8") as f:
            f.write("echo ruv\n")
        os.chmod(no_interpreter, 0o755)
        no_interpreter = harness.native_path(no_interpreter)
        if harness.ON_WINDOWS_BUILD:
            posix_style = "/usr/bin/ruv.exe"
            rows.append((posix_style, f"`{posix_style}`{SHOULD} (it is not an absolute path)."))
            elf = os.path.join(self.tools, "elf-ruv.exe")
            shutil.copy2(sys.executable, elf)
            elf = harness.native_path(elf)
            for value in (no_interpreter, elf):
                rows.append((value, f"`{value}`{SHOULD} (it is neither an executable image nor a "
                                    "command script (.bat, .cmd))."))
        else:
            rows.append((b"/tmp/\xffruv", f"not valid Unicode{SHOULD}."))
            rows.append((no_interpreter, f"`{no_interpreter}`{SHOULD} (it is neither an executable "
                                         "image nor a script with an interpreter line (#!))."))
            not_executable = os.path.join(self.tools, "not-executable")
            shutil.copy2(harness.exe("ruv-standin"), not_executable)
            os.chmod(not_executable, 0o644)
            rows.append((not_executable, f"`{not_executable}`{SHOULD} (it cannot be executed: "
                                          "Permission denied (kind: PermissionDenied, os error 13))."))
        for value, told in rows:
            with self.subTest(value=value):
                result = self.run_suite([], env_extra={VARIABLE: value})
                self.assertEqual(result.status, 101, result)
                self.assertEqual(result.out_bytes, b"")
                self.assertRegex(result.err,
                                 harness.setup_error(re.escape(f"{VARIABLE} is {told}")))
        # Listing and help run nothing, so the variable does not matter to them.
        for args in (["--list"], ["--help"]):
            with self.subTest(args=args):
                result = self.run_suite(args, env_extra={VARIABLE: relative})
                self.assertEqual(result.status, 0, result)


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "the configure check is the same for every build")
class ConfiguredRuvExe(unittest.TestCase):
    """The cache variable RUV_EXE follows the same rule when the build is configured:
    a value that cannot name the tool stops the configure with a message naming it."""

    def test_a_relative_or_missing_path_stops_the_configure(self):
        source = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
        cmake = os.environ.get("FDI_CMAKE") or shutil.which("cmake")
        for value, reason in (("myruv/ruv", "it is not an absolute path"),
                              ("/nonexistent/ruv", "nothing is there"),
                              ("/", "it is not a file")):
            with self.subTest(value=value):
                with tempfile.TemporaryDirectory(prefix="fdi-e2e-configure-") as build:
                    proc = subprocess.run([cmake, "-S", source, "-B", build, "-DRUV_EXE=" + value],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, timeout=300)
                self.assertNotEqual(proc.returncode, 0)
                err = " ".join(proc.stderr.decode("utf-8", "replace").split())
                self.assertIn(f"RUV_EXE is `{value}`{SHOULD} ({reason}).", err)


if __name__ == "__main__":
    unittest.main()
