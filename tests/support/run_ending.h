// How a completed run of the tool ended, in words: the one description of an
// ending, which the failure notes and tool-runs.txt read. It words what
// platform::ending_of classifies (with platform::describe_signal and
// platform::describe_exception), naming the limits the run was given.
#ifndef TESTS_SUPPORT_RUN_ENDING_H
#define TESTS_SUPPORT_RUN_ENDING_H

#include <optional>
#include <string>

#include "platform/process.h"

namespace fdi {

// Why a run of `spec` that completed with `output` did not end on its own with
// an exit status: "was stopped at its time limit of 10 s", "was stopped at its
// output limit: it wrote more than 16 MiB to stdout", "was killed by signal 11
// (SIGSEGV)", "ended with exception 0xC0000005 (access violation)"; nothing
// when it did. A stop at a limit is named before the signal or the exit code
// the stop itself caused; the time limit before the output limit when a
// stream passed it only after the stop at the time limit.
std::optional<std::string> abnormal_end(const platform::ProcessSpec& spec,
                                        const platform::ProcessOutput& output);

// How it ended, for tool-runs.txt: "exit status 3", "killed by signal 6
// (SIGABRT)", "exception 0xC0000005 (access violation)", "stopped at the time
// limit", "stopped at the output limit: it wrote more than 16 MiB to stdout"
// or "without an exit status".
std::string ending_text(const platform::ProcessSpec& spec, const platform::ProcessOutput& output);

}  // namespace fdi

#endif  // TESTS_SUPPORT_RUN_ENDING_H
