"""The Windows build reports exactly what the Linux build reports.

For the same inputs, the suite built for Windows (run under wine) and the suite
built natively must write byte-identical standard output and standard error and
end with the same status, once paths, measured times and thread ids are masked:
the help text, the listing, a default run on one thread, error messages, and the
JSON listing. Runs from the Windows build's tests, when build/native holds a
built suite too (each runs against its own stand-in tool) and wine is
installed; FDI_PARITY_NATIVE_DIR and FDI_PARITY_WINDOWS_DIR name other build
directories (setting the latter also runs it from anywhere)."""

import os
import re
import shlex
import unittest

import harness

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
NATIVE_DIR = os.environ.get("FDI_PARITY_NATIVE_DIR", os.path.join(ROOT, "build", "native"))
# From the Windows build's own ctest the build under test is the Windows one.
WINDOWS_DIR = os.environ.get(
    "FDI_PARITY_WINDOWS_DIR",
    harness.BIN_DIR if harness.ON_WINDOWS_BUILD else os.path.join(ROOT, "build", "windows"))
NATIVE_SUITE = os.path.join(NATIVE_DIR, "file_drop_integration")
WINDOWS_SUITE = os.path.join(WINDOWS_DIR, "file_drop_integration.exe")
# The wrapper pins wine's settings (prefix, messages off, its own TMPDIR).
WINE = shlex.split(os.environ.get("FDI_PARITY_WINE", os.path.join(ROOT, "scripts", "lib", "windows-run")))
WINE_LOADER = "/usr/lib/wine/wine64"


def mask(text):
    # The suite's own path, as each system spells it (usage lines, messages).
    text = re.sub(r"[^\s\"']*file_drop_integration(?:\.exe)?", "<suite>", text)
    # Measured times: "finished in 0.12s", JSON exec_time values.
    text = harness.mask_exec_times(harness.mask_finish_time(text))
    return harness.mask_thread_ids(text)


def available():
    if not harness.ON_WINDOWS_BUILD and "FDI_PARITY_WINDOWS_DIR" not in os.environ:
        return "runs from the Windows build's tests"
    if not (os.path.isfile(NATIVE_SUITE) and os.path.isfile(WINDOWS_SUITE)):
        return "needs both build/native and build/windows with the suite built"
    if not os.access(WINE_LOADER, os.X_OK):
        return f"needs wine ({WINE_LOADER})"
    return None


@unittest.skipIf(available() is not None, available() or "")
class WindowsParityTest(harness.E2ETestCase):
    def environment(self, extra):
        env = self.base_env()
        env.update(extra)
        return env

    def run_both(self, args, extra_env=None):
        env = self.environment(extra_env or {})
        results = []
        for command in ([NATIVE_SUITE], WINE + [WINDOWS_SUITE]):
            results.append(harness.run(command + list(args), env=env, cwd=self.tmp, timeout=300))
        return results

    def assert_same(self, args, extra_env=None):
        native, windows = self.run_both(args, extra_env)
        label = " ".join(args) or "(no arguments)"
        # Byte for byte, before masking: no "\r\n", no code-page changes.
        self.assertEqual(b"\r\n" in windows.out_bytes, b"\r\n" in native.out_bytes, label)
        self.assertEqual(mask(windows.out), mask(native.out), f"stdout of {label}")
        self.assertEqual(mask(windows.err), mask(native.err), f"stderr of {label}")
        self.assertEqual(windows.status, native.status, f"status of {label}")
        return native

    def test_help_and_listings(self):
        for args in (["--help"], ["-h"], ["--list"], ["--list", "--ignored"],
                     ["--list", "psyche"], ["--list", "--format", "terse"]):
            with self.subTest(args=args):
                native = self.assert_same(args)
                self.assertEqual(native.status, 0, native)

    def test_json_listing(self):
        native = self.assert_same(["-Z", "unstable-options", "--format", "json", "--list"],
                                  {"SUITE_ALLOW_UNSTABLE": "1"})
        self.assertEqual(native.status, 0, native)

    def test_default_run_on_one_thread(self):
        listing = harness.suite_listing((NATIVE_SUITE,))
        native = self.assert_same(["--test-threads", "1"])
        self.assertEqual(native.status, 0, native)
        self.assertIn(harness.tally(len(listing.active), 0, len(listing.ignored)), native.out)

    def test_error_messages(self):
        cases = [
            (["--no-such-option"], {}),
            (["--test-threads", "0"], {}),
            (["--format", "json"], {}),
            (["--color", "sometimes"], {}),
            ([], {"SUITE_TEST_THREADS": "many"}),
        ]
        for args, env in cases:
            with self.subTest(args=args, env=env):
                native = self.assert_same(args, env)
                self.assertNotEqual(native.status, 0, native)
                self.assertNotEqual(native.err, "", native)


if __name__ == "__main__":
    unittest.main()
