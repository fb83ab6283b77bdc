"""Runs one part of a test module: of its tests, in the order unittest loads
them, every COUNT-th from INDEX on (0 <= INDEX < COUNT), so that ctest can run
the parts of a long module side by side. Together the COUNT parts run every
test of the module once; a module that does not load fails in part 0.

    python3 run_part.py MODULE INDEX COUNT
"""

import sys
import unittest


def tests_of(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from tests_of(test)
        else:
            yield test


def main(argv):
    if len(argv) != 4 or not argv[2].isdigit() or not argv[3].isdigit() \
            or not int(argv[2]) < int(argv[3]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    module, index, count = argv[1], int(argv[2]), int(argv[3])
    tests = tests_of(unittest.defaultTestLoader.loadTestsFromName(module))
    part = unittest.TestSuite(t for i, t in enumerate(tests) if i % count == index)
    result = unittest.TextTestRunner(verbosity=2).run(part)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
