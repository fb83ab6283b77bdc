/*
 * Builds up the description of one tool run, starts it and turns a launch failure into a failed
 * test case. The setters only fill in spec_; try_run hands it to the launcher and records the
 * outcome, and run adds the failure messages. The free functions at the end prepare a run whose
 * home variables point into a sandbox.
 */
#include "tests/support/tool_run.h"

#include "platform/fs.h"
#include "tests/support/output_limit.h"
#include "tests/support/ruv_path.h"

namespace fdi {

ToolRun& ToolRun::set_working_dir(std::string dir) {
  spec_.working_dir = std::move(dir);
  return *this;
}

ToolRun& ToolRun::add_args(std::initializer_list<std::string_view> args) {
  for (std::string_view arg : args) spec_.args.emplace_back(arg);
  return *this;
}

ToolRun& ToolRun::add_args(const std::vector<std::string>& args) {
  spec_.args.insert(spec_.args.end(), args.begin(), args.end());
  return *this;
}

ToolRun& ToolRun::set_time_limit(std::chrono::nanoseconds limit) {
  spec_.time_limit = limit;
  return *this;
}

ToolRun& ToolRun::set_output_limit(std::optional<std::size_t> limit) {
  spec_.output_limit = limit;
  return *this;
}

ToolRun& ToolRun::set_env(std::string name, std::string value) {
  spec_.env_changes.emplace_back(std::move(name), std::move(value));
  return *this;
}

ToolRun& ToolRun::record_in(std::shared_ptr<ToolTranscript> transcript) {
  // Shared ownership keeps the transcript alive for as long as this run may still write to it.
  transcript_ = std::move(transcript);
  return *this;
}

platform::Result<platform::ProcessOutput, platform::ProcessFailure> ToolRun::try_run() const {
  platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
      platform::run_process(spec_);
  // Recorded before anyone looks at the result, so a tool that could not be started appears in the
  // transcript as well.
  if (transcript_) transcript_->record({spec_, result});
  return result;
}

platform::ProcessOutput ToolRun::run(std::string_view spawn_failure_message,
                                     runner::Here where) const {
  platform::Result<platform::ProcessOutput, platform::ProcessFailure> result = try_run();
  if (!result.ok()) {
    const platform::ProcessFailure& failure = result.error();
    // The caller's message speaks of starting the tool, which does not fit a reader thread that
    // failed, so this stage has its own text.
    if (failure.stage == platform::ProcessFailure::Stage::ReaderThread) {
      runner::fail_expectation("failed to spawn thread", failure.error.describe(), where);
    }
    runner::fail_expectation(spawn_failure_message, failure.error.describe(), where);
  }
  return std::move(result).value();
}

ToolRun tool_command(std::string program, std::string_view home) {
  ToolRun run(std::move(program));
  run.set_output_limit(output_limit());
  const std::string h(home);
  // Programs commonly look for the home directory in HOME on Unix and in USERPROFILE on Windows,
  // so both are set.
  run.set_env("HOME", h)
      .set_env("USERPROFILE", h)
      .set_env("QEM_HOME", platform::fs::join(home, ".qem"))
      .set_env("QEM_TRAMPOLINE_GUARD", "1");
  return run;
}

ToolRun ruv_command(std::string_view home) {
  return tool_command(std::string(ruv_executable_path()), home);
}

ToolRun ruv_command(const SandboxHome& home) {
  // The explicit view selects the overload above, which does the whole setup; only the recording
  // is added here.
  ToolRun run = ruv_command(std::string_view(home.path()));
  run.record_in(home.transcript());
  return run;
}

}  // namespace fdi
