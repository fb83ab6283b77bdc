// The runner's entry point: everything a registry needs to hand its tests over.
#ifndef RUNNER_RUNNER_H
#define RUNNER_RUNNER_H

#include <span>

#include "runner/test_case.h"

namespace runner {

// Reads the process's arguments and environment, then prints help, lists or
// runs the registry's tests. Returns when the run succeeded, help was printed
// or the listing succeeded; otherwise ends the process with status 101.
void run_registered_tests(std::span<const TestCase* const> registry, int argc, char** argv);

}  // namespace runner

#endif  // RUNNER_RUNNER_H
