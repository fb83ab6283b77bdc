"""The runner of a module's tests in parts (run_module.py): the parts of a
module together run each of its tests exactly once, whatever the number of
parts, and a module that fails, or does not load, fails its run."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

RUN_MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_module.py")

# Seven tests in two classes, two of them from a mixin that both classes take,
# and one that fails when FAKE_FAIL names it.
FAKE_MODULE = '''
import os
import unittest

class Shared:
    def test_shared(self):
        self.assertNotEqual(os.environ.get("FAKE_FAIL"), self.id())

class First(Shared, unittest.TestCase):
    def test_a(self): pass
    def test_b(self): pass
    def test_c(self): pass

class Second(Shared, unittest.TestCase):
    def test_d(self): pass
    def test_e(self): pass
'''
ALL_TESTS = {"fake.First.test_a", "fake.First.test_b", "fake.First.test_c",
             "fake.First.test_shared", "fake.Second.test_d", "fake.Second.test_e",
             "fake.Second.test_shared"}
RAN = re.compile(r"^test_\w+ \(([\w.]+)\) \.\.\. (ok|FAIL|ERROR)$", re.M)


class RunModule(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fdi-e2e-run-module-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        with open(os.path.join(self.dir, "fake.py"), "w", encoding="utf-8") as f:
            f.write(FAKE_MODULE)
        with open(os.path.join(self.dir, "broken.py"), "w", encoding="utf-8") as f:
            f.write("raise ImportError('broken on purpose')\n")

    def run_part(self, module, env_extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("FDI_TEST_PARTS", "FDI_TEST_PART_INDEX", "FAKE_FAIL")}
        env.update(env_extra, PYTHONPATH=self.dir, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.run([sys.executable, RUN_MODULE, module], env=env, cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)

    def test_the_parts_run_every_test_once(self):
        for count in (1, 2, 3, 7, 9):
            with self.subTest(parts=count):
                seen = []
                for index in range(count):
                    proc = self.run_part("fake", {"FDI_TEST_PARTS": str(count),
                                                  "FDI_TEST_PART_INDEX": str(index)})
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    seen += [name for name, _ in RAN.findall(proc.stderr)]
                self.assertEqual(sorted(seen), sorted(ALL_TESTS))

    def test_without_parts_the_whole_module_runs(self):
        proc = self.run_part("fake", {})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual({name for name, _ in RAN.findall(proc.stderr)}, ALL_TESTS)

    def test_a_failing_test_fails_its_part_only(self):
        statuses = []
        for index in range(3):
            proc = self.run_part("fake", {"FDI_TEST_PARTS": "3", "FDI_TEST_PART_INDEX": str(index),
                                          "FAKE_FAIL": "fake.Second.test_shared"})
            ran = dict(RAN.findall(proc.stderr))
            statuses.append((proc.returncode, ran.get("fake.Second.test_shared")))
        self.assertEqual(sorted(statuses), [(0, None), (0, None), (1, "FAIL")])

    def test_a_module_that_does_not_load_fails_the_first_part(self):
        first = self.run_part("broken", {"FDI_TEST_PARTS": "2", "FDI_TEST_PART_INDEX": "0"})
        self.assertEqual(first.returncode, 1, first.stderr)
        self.assertIn("broken on purpose", first.stderr)

    def test_a_malformed_part_is_a_usage_error(self):
        for env_extra in ({"FDI_TEST_PARTS": "2", "FDI_TEST_PART_INDEX": "2"},
                          {"FDI_TEST_PARTS": "two", "FDI_TEST_PART_INDEX": "0"},
                          {"FDI_TEST_PARTS": "\u00b2", "FDI_TEST_PART_INDEX": "0"},
                          {"FDI_TEST_PARTS": "0"}):
            with self.subTest(**env_extra):
                proc = self.run_part("fake", env_extra)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn("python3 run_module.py MODULE", proc.stderr)
                self.assertEqual(RAN.findall(proc.stderr), [])


if __name__ == "__main__":
    unittest.main()
