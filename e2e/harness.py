"""Shared pieces of the black-box tests: finding and running the built
executables in a private temporary directory, and checking that nothing is
left behind."""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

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


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out_bytes = proc.stdout
        self.err_bytes = proc.stderr
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")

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

    def run_exe(self, name, args=(), env_extra=None, env=None, timeout=120, cwd=None):
        run_env = self.base_env() if env is None else env
        if env_extra:
            run_env.update(env_extra)
        proc = subprocess.run(EMULATOR + [exe(name)] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env,
                              timeout=timeout, cwd=cwd or self.tmp)
        return Result(proc)

    def assert_tmp_empty(self):
        if ON_WINDOWS_BUILD:
            # Under wine the programs' temporary directory is the wine prefix's
            # own, shared by every test running at the time: there is no private
            # directory to check. The Windows unit tests cover removal instead.
            return
        left = os.listdir(self.tmp)
        self.assertEqual(left, [], f"left behind in the temporary directory: {left}")
