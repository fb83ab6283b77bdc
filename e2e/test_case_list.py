"""The contract of the case list: the cases the suite ships with, in listing
order, with their source positions, ignored flags and reasons, and the counts of
the listings.

This is the one test that names every case. Adding, removing, renaming or
re-ignoring a case changes the list on purpose: then this test fails, saying
so, and CASES below is what to update. Every other test takes the cases from
the suite's own listing (harness.suite_listing)."""

import difflib
import json
import unittest

import harness

CHANGED = "the case list changed: update this contract (CASES in e2e/test_case_list.py)"

# (name, source line, reason when ignored), in listing order.
CASES = [
    ("psyche_download_appends_both_pending_when_both_exist", 395, None),
    ("psyche_download_appends_pending_commune", 302, None),
    ("scan_emits_file_drop_event", 129, None),
    ("signoff_listener_exits_zero", 230, None),
    ("stale_signoff_md_does_not_kill_fresh_live_start", 522, None),
    ("wrapper_consume_happy_path", 202,
     "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple contract "
     "locked by Plan 02 file_drop_handler_tests (unit)"),
    ("wrapper_kind_validation_rejects_rogue_kind", 470,
     "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H"),
    ("wrapper_path_validation_rejects_non_claude_dir", 482,
     "path containment canonically covered by Plan 02 file_drop_handler_tests::G"),
    ("wrapper_retains_on_exit_nonzero", 217,
     "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain decision "
     "locked by Plan 02 unit tests"),
]

# What a build with FDI_EXTRA_CASES=ON adds (tests/file_drop_integration.cpp):
# the list then differs from the contract by these, and by nothing else.
EXTRA_CASES = [
    ("extra_case_is_ignored", 524, "an extra case of the FDI_EXTRA_CASES build"),
    ("extra_case_passes", 523, None),
]


def expected_cases():
    cases = CASES + EXTRA_CASES if harness.EXTRA_CASES else CASES
    return sorted(cases, key=lambda case: case[0].encode())


def json_line(members):
    """A line of the JSON listing, laid out as the suite writes it."""
    return "{ " + json.dumps(members)[1:-1] + " }\n"


def discovered(name, line, reason):
    """The JSON listing's line for a case."""
    return json_line({"type": "test", "event": "discovered", "name": name, "ignore": reason is not None,
                      "ignore_message": reason or "", "source_path": "tests\\file_drop_integration.cpp",
                      "start_line": line, "start_col": 4, "end_line": line, "end_col": 4 + len(name)})


class CaseList(harness.E2ETestCase):
    def assert_contract(self, actual, expected):
        """Fails with CHANGED first, then what changed, line by line."""
        if actual == expected:
            return

        diff = difflib.unified_diff(expected.splitlines(), actual.splitlines(), "contract", "suite",
                                    lineterm="")
        self.fail(CHANGED + "\n" + "\n".join(diff))

    def test_the_listings_are_the_contract(self):
        cases = expected_cases()
        ignored = sum(1 for _, _, reason in cases if reason is not None)
        r = self.run_exe(harness.SUITE, ["-Z", "unstable-options", "--format", "json", "--list"],
                         env_extra={"SUITE_ALLOW_UNSTABLE": "1"})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.err, "")
        expected = (json_line({"type": "suite", "event": "discovery"}) +
                    "".join(discovered(*case) for case in cases) +
                    json_line({"type": "suite", "event": "completed", "tests": len(cases), "benchmarks": 0,
                               "total": len(cases), "ignored": ignored}))
        self.assert_contract(r.out, expected)

        r = self.run_exe(harness.SUITE, ["--list"])
        self.assertEqual(r.status, 0, r)
        expected = "".join(f"{name}: test\n" for name, _, _ in cases) + f"\n{len(cases)} tests, 0 benchmarks\n"
        self.assert_contract(r.out, expected)


if __name__ == "__main__":
    unittest.main()
