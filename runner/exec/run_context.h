// The run loop's entry with its inputs made explicit, so that the project's own
// tests can drive synthetic registries in-process.
#ifndef RUNNER_RUN_CONTEXT_H
#define RUNNER_RUN_CONTEXT_H

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "runner/cli/config.h"
#include "runner/report/console_writer.h"
#include "runner/test_case.h"

namespace runner {

struct RunContext {
  std::vector<std::string> args;  // program path first
  EnvLookup env = process_env();
  OutputStream* out = nullptr;  // reports; nullptr = standard output
  OutputStream* err = nullptr;  // runner errors; nullptr = standard error
  // Console colouring: terminal detection and the console API. Tests replace them.
  bool stdout_is_terminal = false;
  platform::ConsoleApi* console = nullptr;  // nullptr = the system console
  // How long a test runs before its long-running warning. Only tests change it.
  std::chrono::nanoseconds warning_interval = std::chrono::seconds(60);
  // Whether a run installs the process's interruption handler (which ends
  // and removes what the run started). Only the real process does.
  bool handle_interrupts = false;
  // The registry's configuration check (see ConfigurationCheck); empty: none.
  std::function<void()> configuration_check;
  // The registry's words at the end of a run, after the report (RunEnd).
  std::function<void()> at_end;
};

// Performs the whole top-level flow and returns the exit status (0 or 101)
// instead of ending the process. Fatal errors are written to `err` as the
// runtime's fatal report and give 101.
int run_tests(const RunContext& context, std::span<const TestCase* const> registry);

// The real process's context: its arguments, environment, standard streams,
// terminal and console. Performs the platform's start-up first (a write into a
// closed pipe then fails as an I/O error instead of ending the process).
RunContext process_context(int argc, char** argv);

// Returns when `status` is 0; otherwise flushes standard output and ends the
// process at once with status 101, without waiting for worker threads.
void finish_process(int status);

}  // namespace runner

#endif  // RUNNER_RUN_CONTEXT_H
