"""The suite as its users receive it: the package CPack makes from this build
(a ZIP for Windows, a .tar.gz for Linux) holds the suite, the stand-in and the
guide, and the suite unpacked into an empty directory runs with the build
tree out of reach: against the bundled stand-in, against a failing tool named
by RUV_EXE with the JUnit report behind the gate, and, with no tool at all,
stops before any case telling the user to set RUV_EXE. The Windows
executables need no DLL but the system's. The guide's CI recipe runs as
written (the Windows one under wine).

The package is made once; each run in a private mount namespace in which an
empty file system lies over the build tree, so that the tests running beside
from that tree see nothing of it (under wine, the prefix's server runs
outside it throughout: see keep_wine_server)."""

import glob
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

import harness
import suite_cases as cases

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CPACK = os.environ.get("FDI_CPACK", "cpack")
BIN_DIR = os.path.abspath(harness.BIN_DIR)
SUFFIX = harness.EXE_SUFFIX
# Every case fails with this fault: the tool's launcher gives up before any command.
FAILING = {"RUV_STANDIN_FAULT": "flood-stdout:10"}
# What the Windows executables may import: DLLs of every Windows installation.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "dbghelp.dll", "kernel32.dll", "msvcrt.dll",
               "ntdll.dll", "shell32.dll", "user32.dll", "userenv.dll", "ws2_32.dll"}


def package_file_name():
    """The package's name, as the build's CPack configuration gives it."""
    with open(os.path.join(BIN_DIR, "CPackConfig.cmake"), encoding="utf-8") as f:
        return re.search(r'set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)', f.read()).group(1)


def recipe(guide, system):
    """The lines of the guide's CI recipe for `system`, as written."""
    match = re.search(r"<!-- ci-recipe: %s -->\n```\w+\n(.*?)```" % system, guide, re.S)
    return match.group(1).splitlines()


def hidden_build_tree(command):
    """`command` in a private mount namespace with an empty file system over the
    build tree; it does not start when the tree is still reachable."""
    setup = ('mount -t tmpfs -o size=4k,mode=000 fdi-hidden-build "$0" && '
             '! [ -e "$0/CMakeCache.txt" ] && exec "$@"')
    unshare = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    return unshare + ["sh", "-c", setup, BIN_DIR] + command


def keep_wine_server():
    """Under wine, a wine program started here, outside any private namespace,
    that runs until its standard input is closed: the prefix's server then runs
    out here for as long. A server started by a program inside the namespace
    would serve every other test's programs with the build tree hidden."""
    if not harness.ON_WINDOWS_BUILD:
        return None
    keeper = subprocess.Popen(harness.EMULATOR + ["cmd", "/c", "echo ready& set /p x="],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    # It answers once it runs, and so once it holds the server.
    if keeper.stdout.readline().strip() != b"ready":
        keeper.kill()
        keeper.wait()
        raise AssertionError("the wine program that holds the server did not start")
    return keeper


@unittest.skipIf(os.environ.get("FDI_SANITIZED") == "1", "a sanitizer build is not what ships")
class Package(harness.E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="fdi-e2e-package-")
        cls.name = package_file_name()
        cls.archive = os.path.join(cls.work, cls.name + (".zip" if harness.ON_WINDOWS_BUILD else ".tar.gz"))
        proc = harness.run([CPACK, "--config", os.path.join(BIN_DIR, "CPackConfig.cmake"),
                            "-B", cls.work], timeout=300, merge_stderr=True)
        if proc.status != 0 or not os.path.isfile(cls.archive):
            shutil.rmtree(cls.work, ignore_errors=True)
            raise AssertionError("cpack failed:\n" + proc.out)
        # Unpacked into an empty directory outside the source and build trees.
        cls.unpacked = os.path.join(cls.work, "unpacked")
        os.mkdir(cls.unpacked)
        cls.members = cls.unpack(cls.archive, cls.unpacked)
        cls.top = os.path.join(cls.unpacked, cls.name)
        cls.wine_keeper = keep_wine_server()

    @classmethod
    def tearDownClass(cls):
        if cls.wine_keeper is not None:
            cls.wine_keeper.stdin.close()
            cls.wine_keeper.wait(timeout=120)
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def unpack(archive, into):
        """Unpacks `archive` into `into`; its file names."""
        if archive.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                z.extractall(into)
                return sorted(n for n in z.namelist() if not n.endswith("/"))
        with tarfile.open(archive) as t:
            t.extractall(into)
            return sorted(m.name for m in t.getmembers() if m.isfile())

    def run_unpacked(self, suite, args=(), env_extra=None):
        """The unpacked `suite` run from an empty directory, the build tree hidden."""
        empty = tempfile.mkdtemp(prefix="fdi-e2e-empty-")
        self.addCleanup(shutil.rmtree, empty, ignore_errors=True)
        env = self.exe_env(env_extra)
        return harness.run(hidden_build_tree(harness.EMULATOR + [suite] + list(args)), env=env,
                           cwd=empty, timeout=300)

    def test_the_package_holds_the_suite_the_stand_in_and_the_guide(self):
        self.assertEqual(self.members, sorted(f"{self.name}/{f}" for f in
                                              ["GUIDE.md", "bin/file_drop_integration" + SUFFIX,
                                               "bin/ruv-standin" + SUFFIX]))
        with open(os.path.join(self.top, "GUIDE.md"), encoding="utf-8") as f:
            guide = f.read()
        for word in ["RUV_EXE", "SUITE_KEEP_SANDBOX", "SUITE_ALLOW_UNSTABLE", "--format junit",
                     "sandbox kept:", "101"]:
            self.assertIn(word, guide)

    @unittest.skipUnless(harness.ON_WINDOWS_BUILD, "Windows executables")
    def test_the_windows_executables_import_only_system_dlls(self):
        for exe in ("file_drop_integration", "ruv-standin"):
            with self.subTest(exe=exe):
                proc = subprocess.run(["x86_64-w64-mingw32-objdump", "-p",
                                       os.path.join(self.top, "bin", exe + SUFFIX)],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
                dlls = re.findall(r"^\s*DLL Name: (\S+)$", proc.stdout.decode(), re.M)
                self.assertIn("kernel32.dll", [d.lower() for d in dlls])
                self.assertEqual([d for d in dlls if d.lower() not in SYSTEM_DLLS], [], dlls)

    def test_the_unpacked_suite_runs_anywhere(self):
        listing = harness.suite_listing()
        suite = os.path.join(self.top, "bin", "file_drop_integration" + SUFFIX)
        active, ignored = len(listing.active), len(listing.ignored)

        # The bundled stand-in, found beside the suite.
        result = self.run_unpacked(suite)
        self.assertEqual(result.status, 0, result)
        self.assertIn(f"test result: ok. {harness.tally(active, 0, ignored)};", result.out)

        # A failing tool through RUV_EXE, the JUnit report behind the gate: the
        # active cases fail, the ignored ones are skipped.
        tool = os.path.join(self.work, "failing-ruv" + SUFFIX)
        shutil.copy2(os.path.join(self.top, "bin", "ruv-standin" + SUFFIX), tool)
        result = self.run_unpacked(suite, ["-Z", "unstable-options", "--format", "junit"],
                                   dict(FAILING, RUV_EXE=harness.native_path(tool),
                                        SUITE_ALLOW_UNSTABLE="1"))
        self.assertEqual(result.status, 101, result)
        self.check_junit(ET.fromstring(result.out))

        # Neither the tool it was built with nor a stand-in: one line, before any case.
        alone = os.path.join(self.work, "alone")
        os.makedirs(alone, exist_ok=True)
        lone_suite = os.path.join(alone, "file_drop_integration" + SUFFIX)
        shutil.copy2(suite, lone_suite)
        result = self.run_unpacked(lone_suite)
        self.assertEqual(result.status, 101, result)
        self.assertNotIn("running", result.out)
        stand_in = harness.native_path(os.path.join(alone, "ruv-standin" + SUFFIX))
        self.assertRegex(result.err, harness.setup_error(re.escape(
            f"no ruv to run: the bundled stand-in `{stand_in}` is not there; set RUV_EXE "
            "to the absolute path of the ruv executable.")))
        self.assert_tmp_empty()

    @unittest.skipUnless(harness.ON_WINDOWS_BUILD, "the Windows recipe")
    def test_the_windows_ci_recipe_runs_as_written(self):
        with open(os.path.join(self.top, "GUIDE.md"), encoding="utf-8") as f:
            lines = recipe(f.read(), "windows")
        ci = tempfile.mkdtemp(prefix="fdi-e2e-ci-")
        self.addCleanup(shutil.rmtree, ci, ignore_errors=True)
        shutil.copy2(self.archive, ci)
        # The unpacking needs Windows' own tar, which wine lacks: the same
        # archive is unpacked here; every other line runs under wine.
        self.assertEqual(lines[0], f"tar -xf {self.name}.zip")
        self.unpack(os.path.join(ci, self.name + ".zip"), ci)
        os.makedirs(os.path.join(ci, "ruv-build"))
        shutil.copy2(os.path.join(self.top, "bin", "ruv-standin" + SUFFIX),
                     os.path.join(ci, "ruv-build", "ruv.exe"))
        with open(os.path.join(ci, "recipe.bat"), "w", encoding="utf-8", newline="\r\n") as f:
            f.write("@echo off\n" + "\n".join(lines[1:]) + "\n")
        env = self.exe_env(FAILING)
        result = harness.run(hidden_build_tree(harness.EMULATOR + ["cmd", "/c", "recipe.bat"]),
                             env=env, cwd=ci, timeout=300)
        self.assertEqual(result.status, 101, result)
        self.check_ci_outputs(ci, result.err)

    def check_junit(self, root):
        """The suite's JUnit report of a run with a failing tool: every case that
        runs the tool has its failure, any other active case (an extra case of
        the FDI_EXTRA_CASES build) passes; the ignored ones are counted as skipped."""
        listing = harness.suite_listing()
        report = {c.get("name"): c for c in root.iter("testcase")}
        self.assertEqual(sorted(report), sorted(listing.active))
        for name in listing.active:
            failure = report[name].find("failure")
            if name in cases.TOOL_CASES:
                self.assertIsNotNone(failure, name)
            else:
                self.assertIsNone(failure, name)
        suite = root.find("testsuite")
        self.assertEqual(suite.get("failures"), str(len(cases.TOOL_CASES)))
        self.assertEqual(suite.get("skipped"), str(len(listing.ignored)))

    def check_ci_outputs(self, ci, stderr):
        """The recipe's artifacts: the JUnit report and the failed cases' homes."""
        self.check_junit(ET.parse(os.path.join(ci, "fdi-junit.xml")).getroot())
        homes = glob.glob(os.path.join(ci, "fdi-sandboxes", ".tmp*", "tool-runs.txt"))
        self.assertEqual(len(homes), len(cases.TOOL_CASES), stderr)
        self.assertEqual(len(re.findall(r"^sandbox kept: ", stderr, re.M)), len(cases.TOOL_CASES),
                         stderr)


def configured_source_dir():
    """The source directory the build was configured from, as CMake wrote it."""
    with open(os.path.join(BIN_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M).group(1)


@unittest.skipIf(harness.ON_WINDOWS_BUILD, "the Linux recipe")
@unittest.skipUnless(os.path.normcase(BIN_DIR) == os.path.normcase(os.path.join(ROOT, "build", "native")),
                     "the Linux recipe builds the native preset, not this build")
class LinuxRecipe(harness.E2ETestCase):
    """The guide's CTest route, run as written in the source tree with a failing
    tool: configuring and building again leave the native build as it is (it is
    up to date), and CTest's JUnit report has the ignored cases skipped, with
    their reason, and the others failed."""

    def test_the_linux_ci_recipe_runs_as_written(self):
        with open(os.path.join(BIN_DIR, "GUIDE.md"), encoding="utf-8") as f:
            lines = recipe(f.read(), "linux")
        ci = tempfile.mkdtemp(prefix="fdi-e2e-ci-")
        self.addCleanup(shutil.rmtree, ci, ignore_errors=True)
        os.makedirs(os.path.join(ci, "ruv-build"))
        shutil.copy2(harness.exe("ruv-standin"), os.path.join(ci, "ruv-build", "ruv"))
        artifacts = os.path.join(ci, "artifacts")
        # In the source directory by the very path it was configured from:
        # another spelling of it would configure the build anew.
        source = configured_source_dir()
        env = self.exe_env(dict(FAILING, RUV_BUILD=os.path.join(ci, "ruv-build"),
                                ARTIFACTS=artifacts, PWD=source))
        proc = harness.run(["bash", "-euc", "\n".join(lines)], env=env, cwd=source, timeout=500,
                           merge_stderr=True)
        out = proc.out
        self.assertEqual(proc.status, 8, out)  # ctest: some tests failed
        self.assertIn("ninja: no work to do.", out)

        listing = harness.suite_listing()
        root = ET.parse(os.path.join(artifacts, "fdi-junit.xml")).getroot()
        report = {c.get("name"): c for c in root.iter("testcase")}
        self.assertEqual(sorted(report), sorted("suite." + n for n in listing.names))
        for name in listing.active:
            case = report["suite." + name]
            self.assertEqual(case.get("status"), "fail", name)
            self.assertIsNotNone(case.find("failure"), name)
        for name, reason in listing.ignored.items():
            case = report["suite." + name]
            self.assertEqual(case.get("status"), "notrun", name)
            self.assertIsNotNone(case.find("skipped"), name)
            self.assertIn(f"test {name} ... ignored, {reason}\n", case.find("system-out").text)
        self.assertEqual(root.get("skipped"), str(len(listing.ignored)))
        self.assertEqual(root.get("failures"), str(len(listing.active)))
        homes = glob.glob(os.path.join(artifacts, "fdi-sandboxes", ".tmp*", "tool-runs.txt"))
        self.assertEqual(len(homes), len(listing.active), out)


if __name__ == "__main__":
    unittest.main()
