// Running the tool under test in a sandbox home.
#ifndef TESTS_SUPPORT_TOOL_RUN_H
#define TESTS_SUPPORT_TOOL_RUN_H

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "runner/check.h"
#include "runner/text/text.h"
#include "tests/support/sandbox_home.h"
#include "tests/support/tool_transcript.h"

namespace fdi {

// One output stream of a completed run as text for a failure message: its
// bytes as UTF-8 text (as runner::Utf8Text). A message piece made from it
// names the stream it quotes ("stdout" or "stderr"), so that the failure notes
// do not quote that stream again. The output must outlive it; neither copied
// nor moved.
class StreamText {
 public:
  StreamText(const platform::ProcessOutput& output, platform::OutputStream stream)
      : text_(output.bytes(stream)), stream_(stream) {}
  std::string_view view() const noexcept { return text_.view(); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text
  std::string_view quotes() const noexcept { return platform::stream_name(stream_); }

 private:
  runner::Utf8Text text_;
  platform::OutputStream stream_;
};

// One configured run of the tool. The setters return the run so they chain.
class ToolRun {
 public:
  explicit ToolRun(std::string program) { spec_.program = std::move(program); }

  ToolRun& set_working_dir(std::string dir);
  ToolRun& add_args(std::initializer_list<std::string_view> args);
  ToolRun& add_args(const std::vector<std::string>& args);
  ToolRun& set_time_limit(std::chrono::nanoseconds limit);
  // The most bytes kept of each output stream (none: no limit); a stream
  // that passes it stops the tool as the time limit does.
  ToolRun& set_output_limit(std::optional<std::size_t> limit);
  // Appended after the sandbox variables; a later change of a name wins.
  ToolRun& set_env(std::string name, std::string value);

  // Starts the tool with its standard input at end of file, collects both
  // outputs and waits for it, at most for the time limit and until an output
  // passes the output limit, after which the tool's whole process tree is
  // ended (that is not an error). When the tool
  // cannot be started or waited for, the running case fails with
  // "{spawn_failure_message}: {error}"; when an output reader cannot be
  // started, with "failed to spawn thread: {error}". Returns the launcher's
  // result: the exit status, how the run was stopped, both outputs.
  platform::ProcessOutput run(std::string_view spawn_failure_message,
                              runner::Here where = runner::Here::current()) const;

  // The same run, reporting a failure instead of failing the case.
  platform::Result<platform::ProcessOutput, platform::ProcessFailure> try_run() const;

  // Every run, completed or not, is recorded in `transcript` (null: nowhere).
  ToolRun& record_in(std::shared_ptr<ToolTranscript> transcript);

  const platform::ProcessSpec& spec() const { return spec_; }

 private:
  platform::ProcessSpec spec_;
  std::shared_ptr<ToolTranscript> transcript_;
};

// A run of the tool under test with the sandbox environment of `home`: HOME and
// USERPROFILE set to it, QEM_HOME to home/.qem and QEM_TRAMPOLINE_GUARD to "1".
// Everything else of this process's environment reaches the tool unchanged.
// Its output limit is the suite's (output_limit()).
ToolRun ruv_command(std::string_view home);

// As ruv_command(home.path()), with the runs recorded against `home`, so that
// a kept home shows how the tool was run.
ToolRun ruv_command(const SandboxHome& home);

// As ruv_command, for another executable.
ToolRun tool_command(std::string program, std::string_view home);

}  // namespace fdi

#endif  // TESTS_SUPPORT_TOOL_RUN_H
