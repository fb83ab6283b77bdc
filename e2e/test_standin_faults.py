"""The stand-in's fault setting (RUV_STANDIN_FAULT): an unknown or malformed
fault is refused with a status of its own before the stand-in does anything,
so that a misspelt fault cannot silently turn itself off; and every fault the
black-box tests set is one it knows."""

import ast
import glob
import os
import unittest

import harness
import suite_cases as cases

STANDIN = "ruv-standin"
BAD_FAULT_STATUS = 64

# The helpers through which the tests set a fault: the argument that holds it.
FAULT_ARGUMENTS = {"run_case": 1, "run_suite": 1, "start_suite": 1, "run_keeping": 2}


def fault_values_in(path):
    """The fault settings written as literals in a test file: the fault
    argument of the helpers above, RUV_STANDIN_FAULT in a dictionary, and
    module constants named FAULT."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = set()

    def literal(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            found.add(node.value)

    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            name = getattr(node.func, "attr", getattr(node.func, "id", None))
            if name in FAULT_ARGUMENTS:
                at = FAULT_ARGUMENTS[name]
                if len(node.args) > at:
                    literal(node.args[at])
                for keyword in node.keywords:
                    if keyword.arg == "fault":
                        literal(keyword.value)
        elif isinstance(node, ast.Dict):
            for key, value in zip(node.keys, node.values):
                if isinstance(key, ast.Constant) and key.value == "RUV_STANDIN_FAULT":
                    literal(value)
        elif isinstance(node, ast.Assign):
            if any(isinstance(t, ast.Name) and t.id == "FAULT" for t in node.targets):
                literal(node.value)
    return found


class StandinFaults(harness.E2ETestCase):
    def run_standin(self, fault, args):
        env = self.base_env()
        env.pop("RUV_STANDIN_FAULT", None)
        if fault is not None:
            env["RUV_STANDIN_FAULT"] = fault
        env["QEM_HOME"] = os.path.join(self.tmp, ".qem")
        return self.run_exe(STANDIN, args, env=env)

    def test_unknown_or_malformed_faults_are_refused_before_anything_is_done(self):
        table = [
            ("flod", "unknown fault 'flod'"),
            ("Exit:3", "unknown fault 'Exit'"),
            ("exit", "fault 'exit' needs an argument (N)"),
            ("exit:", "fault 'exit' needs a whole number, not ''"),
            ("exit:3x", "fault 'exit' needs a whole number, not '3x'"),
            ("keep-drop:comune", "fault 'keep-drop' takes commune|signoff, not 'comune'"),
            ("marker", "fault 'marker' needs an argument (unquoted|other-id)"),
            ("hang:1", "fault 'hang' takes no argument"),
            ("silent:", "fault 'silent' takes no argument"),
            # A known fault does not hide an unknown one beside it.
            ("exit:3,typo", "unknown fault 'typo'"),
            ("keep-drop:commune,,wrong-kind:x", "fault 'wrong-kind' takes no argument"),
        ]
        for fault, problem in table:
            with self.subTest(fault=fault):
                drop = os.path.join(self.tmp, ".claude", "agent-commune.md")
                os.makedirs(os.path.dirname(drop), exist_ok=True)
                with open(drop, "w", encoding="utf-8") as f:
                    f.write("body")
                r = self.run_standin(fault, ["live", "psyche-download", "agent"])
                self.assertEqual(r.status, BAD_FAULT_STATUS, r)
                self.assertEqual(r.err, f"ruv: RUV_STANDIN_FAULT refused: {problem} "
                                        "(ruv --list-faults lists the fault modes)\n")
                self.assertEqual(r.out, "")
                self.assertTrue(os.path.exists(drop), "the command ran despite the refusal")

    def test_the_listing_names_each_fault_with_its_argument(self):
        r = self.run_standin(None, ["--list-faults"])
        self.assertEqual(r.status, 0, r)
        rows = [line.split(None, 1) for line in r.out.splitlines()]
        listed = {row[0] for row in rows}
        for row in rows:
            self.assertEqual(len(row), 2, f"a fault without a description: {row}")
        for shown in ("flood", "exit:N", "keep-drop:commune|signoff", "marker:unquoted|other-id"):
            self.assertIn(shown, listed)

    def test_every_fault_the_tests_set_is_known(self):
        used = {fault for _, fault, _ in cases.FAILURES}
        for path in glob.glob(os.path.join(os.path.dirname(__file__), "test_*.py")):
            used |= fault_values_in(path)
        # The scan finds the helpers' literals, not only the table above.
        self.assertIn("hang", used)
        self.assertIn("exit:3", used)
        for fault in sorted(used):
            with self.subTest(fault=fault):
                r = self.run_standin(fault, ["--list-faults"])
                self.assertEqual(r.status, 0, r)


if __name__ == "__main__":
    unittest.main()
