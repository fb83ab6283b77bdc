/*
 * Puts the ending that platform::ending_of classifies into words, as a clause given only for an
 * abnormal ending and as a phrase given for every ending. Both forms switch on the same
 * classification and share the wording of an output limit. The clause also reuses the phrase for
 * signals and exceptions, so the two cannot drift apart.
 */
#include "tests/support/run_ending.h"

#include <cstdint>

#include "runner/text/text.h"
#include "tests/support/output_limit.h"

namespace fdi {
namespace {

using platform::RunEnding;

// What passed the output limit, of a run stopped there: "it wrote more than
// 16 MiB to stdout".
std::string output_limit_text(const platform::ProcessSpec& spec,
                              const platform::ProcessOutput& output) {
  // A limit of 16777216 reads "16 MiB"; a spec without one gives "?" instead of reading an empty
  // optional.
  const std::string limit = spec.output_limit ? size_text(*spec.output_limit) : "?";
  return "it wrote more than " + limit + " to " +
         std::string(platform::stream_name(*output.output_limit_stream));
}

}  // namespace

std::optional<std::string> abnormal_end(const platform::ProcessSpec& spec,
                                        const platform::ProcessOutput& output) {
  switch (platform::ending_of(output)) {
    case RunEnding::TimeLimit: {
      std::string limit = "?";
      if (spec.time_limit) limit = runner::seconds_shortest(*spec.time_limit);
      return "was stopped at its time limit of " + limit + " s";
    }
    case RunEnding::OutputLimit:
      return "was stopped at its output limit: " + output_limit_text(spec, output);
    // The phrase already begins with "killed by", so only "was" goes before it.
    case RunEnding::Signal: return "was " + ending_text(spec, output);
    case RunEnding::Exception: return "ended with " + ending_text(spec, output);
    // An exit status counts as a normal end whatever its number, so a status of 3 gives nothing
    // here.
    case RunEnding::ExitStatus:
    case RunEnding::NoExitStatus: break;
  }
  return std::nullopt;
}

std::string ending_text(const platform::ProcessSpec& spec, const platform::ProcessOutput& output) {
  switch (platform::ending_of(output)) {
    case RunEnding::TimeLimit: return "stopped at the time limit";
    case RunEnding::OutputLimit:
      return "stopped at the output limit: " + output_limit_text(spec, output);
    case RunEnding::Signal: return "killed by " + platform::describe_signal(*output.signal);
    case RunEnding::Exception: return platform::describe_exception(*output.exception);
    case RunEnding::ExitStatus:
      return "exit status " + runner::decimal(std::int64_t{*output.exit_code});
    case RunEnding::NoExitStatus: break;
  }
  return "without an exit status";
}

}  // namespace fdi
