"""A bad setting of the suite's own, found before any case starts, stops the run
with exactly one line "error: {message}" on standard error and status 101: no
failure notice, no source position, no backtrace hint, nothing on standard
output and no sandbox home, whatever the report format, natively and under
wine. A listing does not read the settings. One row per setting; the
messages for each value are pinned beside the setting's other tests
(test_ruv_exe, test_keep_sandbox, test_cases.FixtureErrors)."""

import os
import re
import shutil
import tempfile
import unittest

import harness

SUITE = harness.SUITE
UNSTABLE = ["-Z", "unstable-options"]
FORMATS = {
    "pretty": [],
    "terse": ["-q"],
    "json": UNSTABLE + ["--format", "json"],
    "junit": UNSTABLE + ["--format", "junit"],
}
# Variables wine does not hand on from the environment (a program gets its
# prefix's), so a Windows shell sets them for the suite.
WINDOWS_SHELL_VARIABLES = ("TMP", "TEMP")


# ---- the rows: each gets a scratch directory of its own and gives the variables
# ---- that make the setting bad and a pattern of the message it must give.

def relative_tool_path(scratch):
    value = "ruv" + harness.EXE_SUFFIX
    return {"RUV_EXE": value}, re.escape(
        f"RUV_EXE is `{value}`, should be empty or the absolute path of an existing file "
        "(it is not an absolute path).")


def unknown_keep_policy(scratch):
    return {"SUITE_KEEP_SANDBOX": "bogus"}, re.escape(
        "SUITE_KEEP_SANDBOX is `bogus`, should be empty, `0`, `failed`, `1` or `all`.")


def bad_output_limit(scratch):
    return {"SUITE_OUTPUT_LIMIT": "16 MB"}, re.escape(
        "SUITE_OUTPUT_LIMIT is `16 MB`, should be empty, `none` or a size of at least one byte: "
        "a whole number with an optional unit `KiB`, `MiB` or `GiB`, such as `16MiB`.")


def unusable_temporary_directory(scratch):
    # A file where the directory of the homes should be.
    a_file = os.path.join(scratch, "not-a-directory")
    with open(a_file, "w", encoding="utf-8"):
        pass
    if harness.ON_WINDOWS_BUILD:
        base = harness.native_path(a_file)
        return {"TMP": base, "TEMP": base}, (
            re.escape(f"the temporary-files directory `{base}") + r"\\?"
            + re.escape("` cannot hold the sandbox homes (it is set by TMP or TEMP): ")
            + r"[^\n]+")
    return {"TMPDIR": a_file}, (
        re.escape(f"the temporary-files directory `{a_file}` cannot hold the sandbox homes "
                  "(it is set by TMPDIR): ") + r"[^\n]+")


ROWS = [
    ("RUV_EXE relative", relative_tool_path),
    ("SUITE_KEEP_SANDBOX unknown", unknown_keep_policy),
    ("SUITE_OUTPUT_LIMIT not a size", bad_output_limit),
    ("temporary directory unusable", unusable_temporary_directory),
]


class SetupErrors(harness.E2ETestCase):
    def run_with(self, args, variables):
        env = self.base_env()
        env["SUITE_ALLOW_UNSTABLE"] = "1"
        shell_set = {k: v for k, v in variables.items() if k in WINDOWS_SHELL_VARIABLES}
        if not (harness.ON_WINDOWS_BUILD and shell_set):
            env.update(variables)
            return self.run_exe(SUITE, args, env=env)
        env.update({k: v for k, v in variables.items() if k not in shell_set})
        line = "".join(f"set {k}={v}&& " for k, v in shell_set.items())
        line += " ".join([harness.native_path(harness.exe(SUITE))] + args)
        return harness.run(harness.EMULATOR + ["cmd", "/c", line], env=env, cwd=self.tmp)

    def test_each_bad_setting_is_one_error_line_in_every_format(self):
        for name, row in ROWS:
            scratch = tempfile.mkdtemp(prefix="fdi-e2e-setting-")
            self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
            variables, message = row(scratch)
            before = sorted(os.listdir(scratch))
            for format_name, args in FORMATS.items():
                with self.subTest(setting=name, format=format_name):
                    result = self.run_with(args, variables)
                    self.assertEqual(result.status, 101, result)
                    self.assertEqual(result.out_bytes, b"", result)
                    self.assertRegex(result.err, harness.setup_error(message))
                    for crash_sign in ("panicked", ".cpp:", "SUITE_BACKTRACE"):
                        self.assertNotIn(crash_sign, result.err)
                    self.assert_tmp_empty()
                    self.assertEqual(sorted(os.listdir(scratch)), before)
            with self.subTest(setting=name, listing=True):
                listed = self.run_with(["--list"], variables)
                self.assertEqual(listed.status, 0, listed)
                self.assertEqual(listed.err, "", listed)


if __name__ == "__main__":
    unittest.main()
