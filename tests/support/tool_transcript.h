// The record of a case's tool runs, kept in memory against its sandbox home and
// written into the home when the home is kept: enough to repeat each run by hand.
#ifndef TESTS_SUPPORT_TOOL_TRANSCRIPT_H
#define TESTS_SUPPORT_TOOL_TRANSCRIPT_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace fdi {

// One run as it was started and what came of it.
struct ToolRunRecord {
  platform::ProcessSpec spec;
  // Set when the run could not be completed: what kept it from completing.
  std::optional<std::string> failure;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  // The run's outputs, shared with what the run handed over (no second copy).
  platform::OutputBytes stdout_bytes;
  platform::OutputBytes stderr_bytes;

  // The record of `spec` run to `result`.
  static ToolRunRecord of(
      const platform::ProcessSpec& spec,
      const platform::Result<platform::ProcessOutput, platform::ProcessFailure>& result);
};

// The runs of one case, in the order they ended. Safe to use from several threads.
class ToolTranscript {
 public:
  void record(ToolRunRecord run);
  std::vector<ToolRunRecord> runs() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ToolRunRecord> runs_;
};

inline constexpr std::string_view kToolRunsFile = "tool-runs.txt";

// "tool-run-{n}.stdout" or "tool-run-{n}.stderr" (n counts from 1).
std::string tool_run_stream_file(std::size_t n, std::string_view stream);

// The text of tool-runs.txt: for each run its program, arguments, working
// directory, environment changes and time limit, then whether the limit ended
// it, its exit code in the report's rendering and the size of each output.
// Texts are in the quoted-text rendering (raw bytes that are not UTF-8 as hex).
std::string tool_runs_text(const std::vector<ToolRunRecord>& runs);

// Writes tool-runs.txt into `dir` and, beside it, each completed run's outputs
// as raw bytes. A name that something in `dir` already has is never written
// through (it may be a link the tool made): that is an error. Stops at the
// first error.
platform::Result<void> write_tool_runs(const std::string& dir,
                                       const std::vector<ToolRunRecord>& runs);

}  // namespace fdi

#endif  // TESTS_SUPPORT_TOOL_TRANSCRIPT_H
