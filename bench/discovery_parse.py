"""Time fdi_discover_tests spends turning a listing into CTest tests: the
listing script (cmake/FdiDiscoverTestsScript.cmake) run over the synthetic
suite's `many` registry at several sizes. Prints the CPU time of the script,
the listing it starts included, and of the listing alone.

    python3 bench/discovery_parse.py SYNTHETIC_SUITE [SCRIPT] [SIZES...]

SCRIPT defaults to this tree's script; another tree's can be compared."""

import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(command, env):
    cpu, wall = children_cpu(), time.monotonic()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL)
    return children_cpu() - cpu, time.monotonic() - wall


def main():
    suite = os.path.abspath(sys.argv[1])
    script = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else \
        os.path.join(ROOT, "cmake", "FdiDiscoverTestsScript.cmake")
    sizes = [int(n) for n in sys.argv[3:]] or [1000, 4000, 10000, 16000]
    print(f"{'cases':>7} {'script cpu s':>13} {'wall s':>8} {'listing cpu s':>14}")
    with tempfile.TemporaryDirectory() as work:
        params = os.path.join(work, "params.cmake")
        tests = os.path.join(work, "tests.cmake")
        with open(params, "w", encoding="utf-8") as f:
            for name, value in [("TEST_PREFIX", "p."), ("TEST_SUFFIX", ""), ("TEST_LIST", "names"),
                                ("WORKING_DIRECTORY", work), ("REPORT_DIR", ""),
                                ("DISCOVERY_TIMEOUT", "600"), ("EXTRA_ARGS", ""),
                                ("DISCOVERY_EXTRA_ARGS", ""),
                                ("PROPERTIES", "LABELS;bench;TIMEOUT;60"), ("EMULATOR", ""),
                                ("TARGET", "suite"), ("TESTS_FILE", tests)]:
                f.write(f"set(FDI_DISCOVER_{name} [==[{value}]==])\n")
        for n in sizes:
            env = dict(os.environ, SYNTH_SUITE="many", SYNTH_MANY=str(n), SUITE_ALLOW_UNSTABLE="1")
            cpu, wall = timed(["cmake", "-D", f"FDI_DISCOVER_PARAMS={params}",
                               "-D", f"FDI_DISCOVER_EXECUTABLE={suite}", "-P", script], env)
            listing, _ = timed([suite, "-Z", "unstable-options", "--format", "json", "--list"], env)
            print(f"{n:>7} {cpu:>13.2f} {wall:>8.2f} {listing:>14.2f}")


if __name__ == "__main__":
    main()
