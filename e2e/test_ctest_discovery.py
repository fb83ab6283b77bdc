"""fdi_discover_tests seen from a project that uses it: every case of the built
suite becomes a CTest test of its own (the ignored ones reported skipped, with
their reason), a test fails when its case fails, ctest reruns just the failed
ones, and its JUnit report has one entry per case.

A small project is configured twice: once with the discovery after the build
(an executable target that starts the suite) and once before the tests (the
suite as an imported executable).

The synthetic suite's hostile names (named like options, with list separators,
brackets, quotes and dollars) each register and run exactly their case; its
`many` suite is listed with 10,000 cases; the function's errors are plain."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import harness
import suite_cases as cases

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CMAKE = os.environ.get("FDI_CMAKE", "cmake")
CTEST = os.environ.get("FDI_CTEST", "ctest")
PREFIX = "case."

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(discovery_check C)
enable_testing()
include("{root}/cmake/FdiDiscoverTests.cmake")
if(MODE STREQUAL "POST_BUILD")
  add_executable(suite start_suite.c)
  target_compile_definitions(suite PRIVATE "SUITE_PATH=\\"{suite}\\"")
else()
  add_executable(suite IMPORTED)
  set_target_properties(suite PROPERTIES IMPORTED_LOCATION "{suite}")
endif()
fdi_discover_tests(suite
  TEST_PREFIX "{prefix}"
  EXTRA_ARGS --test-threads 1
  PROPERTIES LABELS "from-project;second" TIMEOUT 90
  DISCOVERY_TIMEOUT 60
  DISCOVERY_MODE ${{MODE}})
"""

START_SUITE = """#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  execv(SUITE_PATH, argv);
  return 127;
}
"""


# What an ignored case's run must report for CTest to skip it; any other run fails.
IGNORED_LINE = r"test result: ok\. 0 passed. 0 failed. 1 ignored."


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "the Windows tests are the discovered ones themselves")
class Discovery(cases.SuiteRunCase):
    def make_project(self, mode):
        project = tempfile.mkdtemp(prefix="fdi-e2e-discovery-")
        self.addCleanup(shutil.rmtree, project, ignore_errors=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(PROJECT.format(root=ROOT, suite=harness.exe(cases.SUITE), prefix=PREFIX))
        with open(os.path.join(project, "start_suite.c"), "w", encoding="utf-8") as f:
            f.write(START_SUITE)
        build = os.path.join(project, "build")
        self.tool([CMAKE, "-S", project, "-B", build, f"-DMODE={mode}"])
        self.tool([CMAKE, "--build", build])
        return build

    def tool(self, command, expect=0, env_extra=None, cwd=None):
        env = self.base_env()
        env.update(env_extra or {})
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=env, cwd=cwd, timeout=300)
        text = proc.stdout.decode("utf-8", "replace")
        if expect is not None:
            self.assertEqual(proc.returncode, expect, f"{command}:\n{text}")
        return proc.returncode, text

    def junit(self, build, *args, expect=0, env_extra=None):
        report = os.path.join(build, "junit.xml")
        status, text = self.tool([CTEST, "-j2", "--output-junit", report, *args], expect=expect,
                                 env_extra=env_extra, cwd=build)
        self.assert_tmp_empty()
        self.assert_no_standin_left()
        cases_by_name = {}
        for case in ET.parse(report).getroot().iter("testcase"):
            self.assertNotIn(case.get("name"), cases_by_name, text)
            cases_by_name[case.get("name")] = case
        return status, cases_by_name

    def assert_registered(self, build):
        listing = harness.suite_listing()
        _, text = self.tool([CTEST, "--show-only=json-v1"], cwd=build)
        tests = {t["name"]: t for t in json.loads(text)["tests"]}
        self.assertEqual(sorted(tests), sorted(PREFIX + c for c in listing.names))
        for case in listing.active:
            with self.subTest(case=case):
                test = tests[PREFIX + case]
                self.assertEqual(test["command"][1:], ["--exact", "--test-threads", "1", "--", case])
                props = properties(test)
                self.assertNotIn("SKIP_REGULAR_EXPRESSION", props)
                self.assertNotIn("PASS_REGULAR_EXPRESSION", props)
                self.assertEqual(props["LABELS"], ["from-project", "second"])
                self.assertEqual(props["TIMEOUT"], 90)
        for case, reason in listing.ignored.items():
            with self.subTest(case=case):
                test = tests[PREFIX + case]
                self.assertEqual(test["command"][1:], ["--exact", "--test-threads", "1", "--", case])
                props = properties(test)
                self.assertNotIn("DISABLED", props)
                self.assertEqual(props["SKIP_REGULAR_EXPRESSION"], [IGNORED_LINE])
                self.assertEqual(props["PASS_REGULAR_EXPRESSION"], [IGNORED_LINE])
                # The reasons hold semicolons: each stays one label, whole.
                self.assertEqual(sorted(props["LABELS"]),
                                 sorted(["from-project", "second", "ignored: " + reason]))

    def test_each_case_is_a_test_that_fails_reruns_and_reports_alone(self):
        for mode in ("POST_BUILD", "PRE_TEST"):
            with self.subTest(mode=mode):
                build = self.make_project(mode)
                self.assert_registered(build)

                listing = harness.suite_listing()
                _, report = self.junit(build)
                self.assertEqual(sorted(report), sorted(PREFIX + c for c in listing.names))
                for case in listing.active:
                    self.assertEqual(report[PREFIX + case].get("status"), "run")
                    self.assertIsNone(report[PREFIX + case].find("failure"))
                for case, reason in listing.ignored.items():
                    # Skipped, the reason in its output.
                    self.assertEqual(report[PREFIX + case].get("status"), "notrun")
                    self.assertIsNotNone(report[PREFIX + case].find("skipped"))
                    self.assertIn(f"test {case} ... ignored, {reason}\n",
                                  report[PREFIX + case].find("system-out").text)

                # The fault fails four cases; the live start case still passes.
                # What it does to other cases is theirs: the rerun takes whatever failed.
                failing = [cases.BOTH, cases.COMMUNE, cases.SCAN, cases.SIGNOFF]
                status, report = self.junit(build, expect=None,
                                            env_extra={"RUV_STANDIN_FAULT": "exit:3"})
                self.assertNotEqual(status, 0)
                failed = sorted(name for name, case in report.items() if case.get("status") == "fail")
                for case in cases.TOOL_CASES:
                    self.assertEqual(PREFIX + case in failed, case in failing, case)
                for name in failed:
                    # The case's own report is the test's output.
                    self.assertIn(f"test {name[len(PREFIX):]} ... FAILED",
                                  report[name].find("system-out").text)

                _, report = self.junit(build, "--rerun-failed")
                self.assertEqual(sorted(report), failed)

                # One case by name.
                _, report = self.junit(build, "-R", "scan")
                self.assertIn(PREFIX + cases.SCAN, report)
                self.assertEqual(sorted(report), sorted(PREFIX + c for c in listing.names if "scan" in PREFIX + c))


# The synthetic suite's hostile names, in its order.
HOSTILE = ["-q", "--list", "--", "-", "--exact", "--help", "semi;colon", ";", "[bracket",
           "bracket]", "]==]", "dollar$HOME", "${var}", 'double"quote', "single'quote",
           "back\\slash", "space in name", "#hash", "%percent", "*star?"]
# The one whose body fails (SYNTH_FAIL_AT, set through a list-valued ENVIRONMENT).
HOSTILE_FAILING = 6

SYNTHETIC_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(discovery_synthetic C)
enable_testing()
include("{root}/cmake/FdiDiscoverTests.cmake")
add_executable(suite start_suite.c)
target_compile_definitions(suite PRIVATE "SUITE_PATH=\\"{suite}\\"" "SYNTH=\\"{synth}\\""
  "MANY=\\"{many}\\"")
fdi_discover_tests(suite
  TEST_PREFIX "{prefix}"
  TEST_LIST listed_names
  EXTRA_ARGS --test-threads 1
  REPORT_DIR reports
  DISCOVERY_EXTRA_ARGS {discovery_args}
  PROPERTIES ENVIRONMENT "SYNTH_UNUSED=1;SYNTH_FAIL_AT={fail_at}" TIMEOUT 60
  DISCOVERY_TIMEOUT 120)
# TEST_LIST as ctest sees it, as the argument of a test of its own.
file(WRITE "${{CMAKE_BINARY_DIR}}/after.cmake"
  "add_test(listed_names \\"${{CMAKE_COMMAND}}\\" -E echo \\"\\${{listed_names}}\\")\\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${{CMAKE_BINARY_DIR}}/after.cmake")
"""

# Starts the synthetic suite with its registry chosen (the listing too).
SYNTHETIC_START = """#include <stdlib.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  setenv("SYNTH_SUITE", SYNTH, 1);
  setenv("SYNTH_MANY", MANY, 1);
  execv(SUITE_PATH, argv);
  return 127;
}
"""


def report_file_name(name):
    """The report file of a test: bytes outside a safe set as %XX."""
    if re.fullmatch(r"[A-Za-z0-9._+=,@-]+", name) and not re.fullmatch(r"\.+", name):
        return name
    return "".join(c if re.fullmatch(r"[A-Za-z0-9_+=,@-]", c) else "".join(f"%{b:02X}" for b in c.encode())
                   for c in name)


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "the Windows tests are the discovered ones themselves")
class SyntheticDiscovery(harness.E2ETestCase):
    def tool(self, command, expect=0, cwd=None):
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=self.base_env(), cwd=cwd, timeout=600)
        text = proc.stdout.decode("utf-8", "replace")
        if expect is not None:
            self.assertEqual(proc.returncode, expect, f"{command}:\n{text}")
        return proc.returncode, text

    def write_project(self, project, synth="hostile", many=200, prefix="h.", discovery_args=""):
        with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(SYNTHETIC_PROJECT.format(root=ROOT, suite=harness.exe("synthetic_suite"),
                                             synth=synth, many=many, prefix=prefix,
                                             fail_at=HOSTILE_FAILING, discovery_args=discovery_args))

    def make_project(self, **kwargs):
        project = tempfile.mkdtemp(prefix="fdi-e2e-discovery-")
        self.addCleanup(shutil.rmtree, project, ignore_errors=True)
        self.write_project(project, **kwargs)
        with open(os.path.join(project, "start_suite.c"), "w", encoding="utf-8") as f:
            f.write(SYNTHETIC_START)
        build = os.path.join(project, "build")
        self.tool([CMAKE, "-S", project, "-B", build, "-G", "Ninja"])
        self.tool([CMAKE, "--build", build])
        return project, build

    def registered(self, build):
        _, text = self.tool([CTEST, "--show-only=json-v1"], cwd=build)
        return {t["name"]: t for t in json.loads(text)["tests"]}

    def test_hostile_names_each_run_their_own_case(self):
        project, build = self.make_project()
        tests = self.registered(build)
        listed = tests.pop("listed_names")
        self.assertEqual(sorted(tests), sorted("h." + n for n in HOSTILE))
        # TEST_LIST: the names in order, a semicolon inside a name escaped.
        self.assertEqual(listed["command"][-1], ";".join("h." + n.replace(";", "\\;") for n in HOSTILE))
        for name in HOSTILE:
            with self.subTest(name=name):
                test = tests["h." + name]
                report = os.path.join(build, "reports", report_file_name("h." + name) + ".log")
                self.assertEqual(test["command"][1:],
                                 ["--exact", "--logfile", report, "--test-threads", "1", "--", name])
                # The list-valued property is registered whole.
                self.assertEqual(properties(test)["ENVIRONMENT"],
                                 ["SYNTH_UNUSED=1", f"SYNTH_FAIL_AT={HOSTILE_FAILING}"])

        junit = os.path.join(build, "junit.xml")
        status, text = self.tool([CTEST, "-j2", "-E", "^listed_names$", "--output-junit", junit],
                                 expect=None, cwd=build)
        self.assertNotEqual(status, 0, text)
        results = {c.get("name"): c for c in ET.parse(junit).getroot().iter("testcase")}
        self.assertEqual(sorted(results), sorted("h." + n for n in HOSTILE))
        for index, name in enumerate(HOSTILE):
            with self.subTest(name=name):
                case = results["h." + name]
                out = case.find("system-out").text
                failing = index == HOSTILE_FAILING
                self.assertEqual(case.get("status"), "fail" if failing else "run", out)
                # Exactly this case ran, however its name reads.
                self.assertIn("running 1 test\n", out)
                self.assertIn(f"test {name} ... {'FAILED' if failing else 'ok'}\n", out)
                report = os.path.join(build, "reports", report_file_name("h." + name) + ".log")
                with open(report, encoding="utf-8") as f:
                    self.assertIn(name, f.read())

    def test_changed_arguments_register_at_the_next_build(self):
        project, build = self.make_project()
        # Only the arguments changed: the build lists the cases again. The
        # listing's own arguments select what it lists.
        self.write_project(project, prefix="renamed.", discovery_args="--skip quote")
        self.tool([CMAKE, "--build", build])
        self.assertEqual(sorted(n for n in self.registered(build) if n != "listed_names"),
                         sorted("renamed." + n for n in HOSTILE if "quote" not in n))

    def test_ten_thousand_cases_register(self):
        project, build = self.make_project(synth="many", many=10000)
        tests = self.registered(build)
        self.assertEqual(len(tests), 10001)
        self.assertEqual(tests["h.many_0000"]["command"][-2:], ["--", "many_0000"])
        self.assertEqual(properties(tests["h.many_9999"])["SKIP_REGULAR_EXPRESSION"], [IGNORED_LINE])
        # The last case runs alone.
        _, text = self.tool([CTEST, "-R", r"^h\.many_9998$"], cwd=build)
        self.assertIn("0 tests failed out of 1\n", text)


# A suite that lists every case as ignored and reports each run as its name says.
OUTCOME_SUITE = r"""#!/usr/bin/env python3
import json, sys
RUNS = {
    "reports_ignored": ("test {n} ... ignored, why\n", "ok. 0 passed; 0 failed; 1 ignored", 0),
    "reports_passed": ("test {n} ... ok\n", "ok. 1 passed; 0 failed; 0 ignored", 0),
    "reports_failed": ("test {n} ... FAILED\n", "FAILED. 0 passed; 1 failed; 0 ignored", 101),
    "reports_nothing": ("", None, 0),
}
if "--list" in sys.argv:
    for name in sorted(RUNS):
        print(json.dumps({"type": "test", "event": "discovered", "name": name,
                          "ignore": True, "ignore_message": "why"}))
    print(json.dumps({"type": "suite", "event": "completed", "total": len(RUNS)}))
    sys.exit(0)
name = sys.argv[-1]
line, result, status = RUNS[name]
if result:
    print("\nrunning 1 test\n" + line.format(n=name) + "\ntest result: " + result
          + "; 0 measured; 3 filtered out; finished in 0.00s\n")
sys.exit(status)
"""

OUTCOME_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(discovery_outcomes NONE)
enable_testing()
include("{root}/cmake/FdiDiscoverTests.cmake")
add_executable(suite IMPORTED)
set_target_properties(suite PROPERTIES IMPORTED_LOCATION "{exe}")
fdi_discover_tests(suite DISCOVERY_MODE PRE_TEST {args})
"""


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "a POSIX project")
class IgnoredOutcomes(harness.E2ETestCase):
    """An ignored case is skipped only when its run reports it ignored; a run
    that reports anything else fails. With --include-ignored it runs as any other."""

    def outcomes(self, args=""):
        project = tempfile.mkdtemp(prefix="fdi-e2e-discovery-")
        self.addCleanup(shutil.rmtree, project, ignore_errors=True)
        exe = os.path.join(project, "outcome_suite")
        with open(exe, "w", encoding="utf-8") as f:
            f.write(OUTCOME_SUITE)
        os.chmod(exe, 0o755)
        with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(OUTCOME_PROJECT.format(root=ROOT, exe=exe, args=args))
        build = os.path.join(project, "build")
        subprocess.run([CMAKE, "-S", project, "-B", build], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=True)
        junit = os.path.join(build, "junit.xml")
        subprocess.run([CTEST, "--output-junit", junit], cwd=build, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return {c.get("name"): c.get("status") for c in ET.parse(junit).getroot().iter("testcase")}

    def test_only_a_run_that_reports_the_case_ignored_is_skipped(self):
        self.assertEqual(self.outcomes(), {"reports_ignored": "notrun", "reports_passed": "fail",
                                           "reports_failed": "fail", "reports_nothing": "fail"})

    def test_with_include_ignored_the_cases_run(self):
        self.assertEqual(self.outcomes("EXTRA_ARGS --include-ignored"),
                         {"reports_ignored": "run", "reports_passed": "run",
                          "reports_failed": "fail", "reports_nothing": "run"})


ERROR_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(discovery_errors NONE)
enable_testing()
include("{root}/cmake/FdiDiscoverTests.cmake")
add_executable(suite IMPORTED)
set_target_properties(suite PROPERTIES IMPORTED_LOCATION "{exe}")
fdi_discover_tests(suite DISCOVERY_MODE PRE_TEST {args})
{more}
"""


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "a POSIX project")
class DiscoveryErrors(harness.E2ETestCase):
    """Each mistake is named at the step where it can be seen: configuring or listing."""

    CONFIGURE = [
        ("second call", "", "fdi_discover_tests(suite TEST_PREFIX again.)",
         "fdi_discover_tests: the cases of suite are already registered (by the call in "),
        ("missing working directory", "WORKING_DIRECTORY /no/such/dir", "",
         "fdi_discover_tests: the WORKING_DIRECTORY of suite does not exist: /no/such/dir"),
        ("timeout not a number", "DISCOVERY_TIMEOUT abc", "",
         "fdi_discover_tests: DISCOVERY_TIMEOUT of suite must be a positive number of seconds, not `abc`"),
        ("timeout zero", "DISCOVERY_TIMEOUT 0", "",
         "fdi_discover_tests: DISCOVERY_TIMEOUT of suite must be a positive number of seconds, not `0`"),
    ]
    LISTING = [
        ("empty listing", "/bin/true", "fdi_discover_tests: suite: the listing of /bin/true is empty"),
        ("failing listing", "/bin/false",
         "fdi_discover_tests: suite: listing the cases of /bin/false failed (1)"),
    ]

    def project(self, exe="/bin/true", args="", more=""):
        project = tempfile.mkdtemp(prefix="fdi-e2e-discovery-")
        self.addCleanup(shutil.rmtree, project, ignore_errors=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(ERROR_PROJECT.format(root=ROOT, exe=exe, args=args, more=more))
        build = os.path.join(project, "build")
        proc = subprocess.run([CMAKE, "-S", project, "-B", build], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), build

    def test_configure_errors(self):
        for label, args, more, message in self.CONFIGURE:
            with self.subTest(label):
                status, text, _ = self.project(args=args, more=more)
                self.assertNotEqual(status, 0, text)
                self.assertIn(message, " ".join(text.split()))

    def test_listing_errors(self):
        for label, exe, message in self.LISTING:
            with self.subTest(label):
                status, text, build = self.project(exe=exe)
                self.assertEqual(status, 0, text)
                proc = subprocess.run([CTEST, "-N"], cwd=build, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
                out = proc.stdout.decode("utf-8", "replace")
                self.assertIn(message, out)
                self.assertNotIn("olicy", out)


if __name__ == "__main__":
    unittest.main()
