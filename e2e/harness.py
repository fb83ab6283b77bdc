"""Shared pieces of the black-box tests: finding and running the built
executables in a private temporary directory, reading what they write, and
checking that nothing is left behind. Every run of a built executable goes
through `run` or, for a test that acts on it while it runs, `start`."""

import functools
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BIN_DIR = os.environ.get("FDI_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "native"))
EXE_SUFFIX = os.environ.get("FDI_EXE_SUFFIX", "")
EMULATOR = shlex.split(os.environ.get("FDI_EMULATOR", ""))
ON_WINDOWS_BUILD = EXE_SUFFIX == ".exe"
# Where a Windows build's sandbox homes are created, as the programs write it:
# wine gives its processes the prefix's temporary directory whatever TMPDIR says.
WINDOWS_TEMP_PATTERN = r"[A-Za-z]:\\(?:[^\\\s\"]+\\)*?Temp"


def host_path(path):
    """Where a path a program printed lies on this machine: a Windows build's
    drive-letter path is looked up in the wine prefix's drive mappings."""
    if not ON_WINDOWS_BUILD:
        return path
    # The prefix scripts/lib/windows-run gives wine (scripts/lib/windows-env).
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    prefix = os.environ.get("FDI_WINEPREFIX") or os.path.join(root, "build", "wine-prefix")
    drive, rest = path[:2].lower(), path[2:].lstrip("\\")
    return os.path.join(prefix, "dosdevices", drive, *rest.split("\\"))


def native_path(path):
    """A path on this machine as the programs see it: a Windows build under wine
    reaches the host's root through drive Z:."""
    if not ON_WINDOWS_BUILD:
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def exe(name):
    """Absolute path of a built executable."""
    return os.path.abspath(os.path.join(BIN_DIR, name + EXE_SUFFIX))


def command(name, args=(), wrapper=()):
    """The command line that starts the built executable `name` with `args`: under
    the emulator, if there is one, and after `wrapper` (a program that starts it)."""
    return list(wrapper) + EMULATOR + [exe(name)] + list(args)


def run(argv, env=None, cwd=None, timeout=120, preexec_fn=None, merge_stderr=False):
    """Runs the command line `argv` to its end with no standard input and returns its
    Result; with `merge_stderr` its standard error goes to its standard output."""
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merge_stderr else subprocess.PIPE,
                          env=env, cwd=cwd, timeout=timeout, preexec_fn=preexec_fn)
    return Result(proc)


def start(argv, env=None, cwd=None, stdout=subprocess.PIPE, own_group=False):
    """Starts the command line `argv` with no standard input and its standard error
    piped, for a test that acts on it while it runs (signals it, reads part of its
    output); with `own_group` it leads a process group of its own."""
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE, env=env, cwd=cwd,
                            start_new_session=own_group)


def read_bytes(path):
    """The contents of a file at a path a program printed."""
    with open(host_path(path), "rb") as f:
        return f.read()


# ---- the suite's cases, as the suite lists them -------------------------------------------
#
# Only the contract test (test_case_list) names the cases the suite ships with;
# every other test takes names, counts, ignored flags and reasons from here, so
# adding a case edits no test.

SUITE = "file_drop_integration"
# The suite built against a tool path that does not exist.
MISSING_TOOL_SUITE = "file_drop_integration_missing_tool"
# Set by the build (FDI_EXTRA_CASES=ON): the suite carries cases beyond the
# ones it ships with.
EXTRA_CASES = os.environ.get("FDI_EXTRA_CASES") == "1"


class Listing:
    """The suite's JSON listing: its cases in listing order."""

    def __init__(self, events):
        self.cases = [e for e in events if e.get("event") == "discovered"]
        self.names = [c["name"] for c in self.cases]
        self.active = [c["name"] for c in self.cases if not c["ignore"]]
        # name: the reason the listing gives
        self.ignored = {c["name"]: c["ignore_message"] for c in self.cases if c["ignore"]}
        # The ignored placeholders that wait for the wrapper harness: they pass when
        # run, and make no sandbox home.
        self.placeholders = [n for n in self.ignored if n.startswith("wrapper_")]


@functools.lru_cache(maxsize=None)
def suite_listing(starts=None):
    """The JSON listing of the built suite, or of the suite that the command line
    `starts` (a tuple) starts."""
    listing = ["-Z", "unstable-options", "--format", "json", "--list"]
    line = list(starts) + listing if starts else command(SUITE, listing)
    env = {k: v for k, v in os.environ.items() if not k.startswith("SUITE_")}
    env["SUITE_ALLOW_UNSTABLE"] = "1"
    listed = run(line, env=env, timeout=300)
    if listed.status != 0:
        raise subprocess.CalledProcessError(listed.status, line, listed.out_bytes,
                                            listed.err_bytes)
    return Listing([json.loads(line) for line in listed.out_bytes.decode("utf-8").splitlines()])


def tally(passed, failed, ignored):
    """The counts of a report's result line, as in "5 passed; 0 failed; 4 ignored"."""
    return f"{passed} passed; {failed} failed; {ignored} ignored"


# The suite's usage text (--help); {program} stands for the path it was started by.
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


# ---- masking what changes from run to run --------------------------------------------------

# A time in its shortest plain decimal form, as the JSON and JUnit reports write it.
SHORTEST_NUMBER = r"(?:0|[1-9]\d*)(?:\.\d*[1-9])?"


def mask_thread_ids(text):
    """Each thread id of a failure notice ("thread 'x' (1234) panicked at") as TID."""
    return re.sub(r"\(\d+\) panicked at", "(TID) panicked at", text)


def mask_finish_time(text):
    """The run's time in its result line ("finished in 0.12s") as "finished in T"."""
    return re.sub(r"finished in \d+\.\d\ds", "finished in T", text)


def mask_exec_times(text):
    """Each JSON "exec_time" as T; a time not in its shortest form stays, so a comparison
    shows it."""
    return re.sub(r'"exec_time": ' + SHORTEST_NUMBER + r"(?=[ ,])", '"exec_time": T', text)


def json_events(testcase, result):
    """Every line of the stream parsed as strict JSON (no duplicate members)."""

    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        testcase.assertEqual(len(keys), len(set(keys)), f"duplicate member in {pairs}")
        return dict(pairs)

    testcase.assertTrue(result.out_bytes.endswith(b"\n"), result)
    events = []
    for raw in result.out_bytes.split(b"\n")[:-1]:
        try:
            events.append(json.loads(raw.decode("utf-8"), object_pairs_hook=no_duplicates))
        except ValueError as e:
            testcase.fail(f"line is not JSON ({e}): {raw!r}")
    return events


def junit_root(testcase, result):
    """The parsed document, after checking its only line feed is its last byte."""
    data = result.out_bytes
    testcase.assertTrue(data.endswith(b"\n"), result)
    testcase.assertEqual(data.count(b"\n"), 1, result)
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        testcase.fail(f"the JUnit document does not parse ({e}):\n{result.out}")
    testcase.assertEqual(root.tag, "testsuites")
    return root


def setup_error(message):
    """A pattern for all of standard error when the suite stops on a bad setting of its
    own: exactly the line "error: {message}" (`message` a regular expression), with no
    failure notice, source position or backtrace hint."""
    return r"\Aerror: " + message + r"\n\Z"


class Result:
    """How a finished run ended: its status and both outputs, as bytes and as text
    (standard error is empty when it went to standard output)."""

    def __init__(self, proc):
        self.status = proc.returncode
        self.out_bytes = proc.stdout
        self.err_bytes = proc.stderr or b""
        self.out = self.out_bytes.decode("utf-8", "replace")
        self.err = self.err_bytes.decode("utf-8", "replace")

    def __repr__(self):
        return f"status={self.status}\n--- stdout ---\n{self.out}\n--- stderr ---\n{self.err}"


class E2ETestCase(unittest.TestCase):
    """Runs executables with a private TMPDIR and checks it is empty afterwards."""

    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fdi-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def base_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SUITE_") and k not in ("TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON", "NO_COLOR", "RUV_EXE")}
        env["TMPDIR"] = self.tmp
        return env

    def exe_env(self, env_extra=None, env=None):
        """The environment of a run: `env` (else base_env()) updated with `env_extra`."""
        run_env = self.base_env() if env is None else env
        if env_extra:
            run_env.update(env_extra)
        return run_env

    def run_exe(self, name, args=(), env_extra=None, env=None, timeout=120, cwd=None,
                wrapper=(), preexec_fn=None):
        """Runs the built executable `name` in the private temporary directory (or
        `cwd`) and returns its Result."""
        return run(command(name, args, wrapper), env=self.exe_env(env_extra, env),
                   cwd=cwd or self.tmp, timeout=timeout, preexec_fn=preexec_fn)

    def start_exe(self, name, args=(), env_extra=None, env=None, stdout=subprocess.PIPE,
                  own_group=False):
        """Starts the built executable `name` in the private temporary directory (see
        `start`) and returns its process."""
        return start(command(name, args), env=self.exe_env(env_extra, env), cwd=self.tmp,
                     stdout=stdout, own_group=own_group)

    def assert_tmp_empty(self):
        if ON_WINDOWS_BUILD:
            # Under wine the programs' temporary directory is the wine prefix's
            # own, shared by every test running at the time: there is no private
            # directory to check. The Windows unit tests cover removal instead.
            return
        left = os.listdir(self.tmp)
        if os.environ.get("FDI_SANITIZED") == "1":
            # ThreadSanitizer's runtime makes tsan.rodata.PID here while a
            # program starts and removes it at once; a tool ended in that
            # moment (a run cut short) leaves it, whatever the suite does.
            left = [name for name in left if not re.fullmatch(r"tsan\.rodata\.\d+", name)]
        self.assertEqual(left, [], f"left behind in the temporary directory: {left}")
