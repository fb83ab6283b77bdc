// The record of a case's tool runs, kept in memory against its sandbox home and
// written into the home when the home is kept: enough to repeat each run by hand.
#ifndef TESTS_SUPPORT_TOOL_TRANSCRIPT_H
#define TESTS_SUPPORT_TOOL_TRANSCRIPT_H

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace fdi {

// One run as it was started and what came of it: the launcher's own result,
// its outputs shared with what the run handed over (no second copy).
struct ToolRunRecord {
  platform::ProcessSpec spec;
  platform::Result<platform::ProcessOutput, platform::ProcessFailure> result;

  // Whether the run completed.
  bool completed() const { return result.ok(); }
  // What the run wrote to `stream`: all of it when it completed; when it
  // failed while its output was collected, what had been read; else nothing.
  const platform::OutputBytes& bytes(platform::OutputStream stream) const;
};

// The run as its command words name it: "ruv" and the arguments before the
// first option ("ruv live start A").
std::string run_name(const platform::ProcessSpec& spec);

// The runs of one case, in the order they ended. Safe to use from several threads.
class ToolTranscript {
 public:
  explicit ToolTranscript(std::string case_name = {}) : case_name_(std::move(case_name)) {}
  void record(ToolRunRecord run);
  std::vector<ToolRunRecord> runs() const;
  // The last completed run, if any.
  std::optional<ToolRunRecord> last_completed() const;
  // The case the runs belong to (empty: unknown).
  const std::string& case_name() const { return case_name_; }

 private:
  const std::string case_name_;
  mutable std::mutex mutex_;
  std::vector<ToolRunRecord> runs_;
};

inline constexpr std::string_view kToolRunsFile = "tool-runs.txt";

// "tool-run-{n}.stdout" or "tool-run-{n}.stderr" (n counts from 1).
std::string tool_run_stream_file(std::size_t n, std::string_view stream);

// The text of tool-runs.txt: the case's name, then for each run its program,
// arguments, working directory, environment changes, time limit and output
// limit, then how it ended, whether the time limit ended it, its exit code in
// the report's rendering and the size of each output (for a run that failed
// while its output was collected: the failure and the bytes read before it). Texts are in the
// quoted-text rendering (raw bytes that are not UTF-8 as hex).
std::string tool_runs_text(std::string_view case_name, const std::vector<ToolRunRecord>& runs);

// Writes tool-runs.txt into `dir` and, beside it, the outputs of each run
// that completed or was partly read, as raw bytes. A name that something in `dir` already has is
// never written through (it may be a link the tool made): that is an error. Stops at the first
// error.
platform::Result<void> write_tool_runs(const std::string& dir, std::string_view case_name,
                                       const std::vector<ToolRunRecord>& runs);

}  // namespace fdi

#endif  // TESTS_SUPPORT_TOOL_TRANSCRIPT_H
