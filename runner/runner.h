// The runner's entry point: everything a registry needs to hand its tests over.
#ifndef RUNNER_RUNNER_H
#define RUNNER_RUNNER_H

#include <span>
#include <string>

#include "runner/test_case.h"

namespace runner {

// A registry's check of its own configuration (its environment variables). It
// runs on the main thread when tests are about to run, before anything is
// written; help and listings skip it. It reports a bad value through
// fail_configuration.
using ConfigurationCheck = void (*)();

// A registry's last words on a run: runs on the main thread when the tests of
// a run have ended and the report is written (not after help, a listing or a
// run that stopped early); writes to standard error with print_err. It must
// not throw.
using RunEnd = void (*)();

// Reads the process's arguments and environment, then prints help, lists or
// runs the registry's tests. Returns when the run succeeded, help was printed
// or the listing succeeded; otherwise ends the process with status 101.
void run_registered_tests(std::span<const TestCase* const> registry, int argc, char** argv,
                          ConfigurationCheck check = nullptr, RunEnd at_end = nullptr);

// Called from a ConfigurationCheck: the run stops before any output, standard
// error gets the one line "error: {message}" (a line break inside `message` is
// written as \n or \r) and the status is 101. A set-up error is the user's
// to mend, not a fault of the program: no thread, no source position and no
// backtrace hint go with it.
[[noreturn]] void fail_configuration(std::string message);

}  // namespace runner

#endif  // RUNNER_RUNNER_H
