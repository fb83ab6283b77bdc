"""fdi_discover_tests seen from a project that uses it: every case of the built
suite becomes a CTest test of its own (the ignored ones disabled, with their
reason), a test fails when its case fails, ctest reruns just the failed ones,
and its JUnit report has one entry per case.

A small project is configured twice: once with the discovery after the build
(an executable target that starts the suite) and once before the tests (the
suite as an imported executable)."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import harness
import test_cases as cases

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
                self.assertEqual(test["command"][1:], ["--exact", case, "--test-threads", "1"])
                props = properties(test)
                self.assertNotIn("DISABLED", props)
                self.assertEqual(props["LABELS"], ["from-project", "second"])
                self.assertEqual(props["TIMEOUT"], 90)
        for case, reason in listing.ignored.items():
            with self.subTest(case=case):
                test = tests[PREFIX + case]
                self.assertEqual(test["command"][1:],
                                 ["--exact", case, "--include-ignored", "--test-threads", "1"])
                props = properties(test)
                self.assertIs(props["DISABLED"], True)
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
                for case in listing.ignored:
                    self.assertEqual(report[PREFIX + case].get("status"), "disabled")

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


if __name__ == "__main__":
    unittest.main()
