"""Runs the tests of one module, as `python3 -m unittest -v MODULE` does, or
one part of them: with FDI_TEST_PARTS=N and FDI_TEST_PART_INDEX=K (0 <= K < N),
of its tests in the order unittest loads them every Nth from the Kth on, so
that ctest can run the parts of a long module side by side. Together the N
parts run every test of the module once; a module that does not load fails
in part 0.

    python3 run_module.py MODULE
"""

import os
import re
import sys
import unittest


def tests_of(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from tests_of(test)
        else:
            yield test


def part_of_run(environ):
    """(K, N) from the environment; (0, 1) for the whole module; None if malformed."""
    count = environ.get("FDI_TEST_PARTS", "1")
    index = environ.get("FDI_TEST_PART_INDEX", "0")
    digits = re.compile(r"[0-9]+")
    if not (digits.fullmatch(count) and digits.fullmatch(index) and int(index) < int(count)):
        return None
    return int(index), int(count)


def main(argv):
    part = part_of_run(os.environ)
    if len(argv) != 2 or part is None:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    index, count = part
    tests = tests_of(unittest.defaultTestLoader.loadTestsFromName(argv[1]))
    chosen = unittest.TestSuite(t for i, t in enumerate(tests) if i % count == index)
    # Warnings shown once per place, as `python3 -m unittest` shows them.
    runner = unittest.TextTestRunner(verbosity=2, warnings=None if sys.warnoptions else "default")
    return 0 if runner.run(chosen).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
