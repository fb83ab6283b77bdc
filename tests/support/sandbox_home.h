// Throw-away home directories for runs of the tool under test.
#ifndef TESTS_SUPPORT_SANDBOX_HOME_H
#define TESTS_SUPPORT_SANDBOX_HOME_H

#include <memory>
#include <string>
#include <string_view>

#include "platform/cleanup.h"
#include "platform/error.h"
#include "runner/check.h"
#include "tests/support/failure_notes.h"
#include "tests/support/keep_policy.h"
#include "tests/support/tool_transcript.h"

namespace fdi {

// Owns a temporary home directory. Destroying the handle removes the whole tree
// (a failure is reported on standard error with the path; it does not change
// the case's result; removal never follows a link out of the tree), unless the
// keep policy keeps it: a home destroyed while a failure unwinds the body
// belongs to a failing case. A kept home gets the record of its tool runs
// (tool_transcript.h), is announced in the case's output as
// "sandbox kept: {path}" and joins the list of the run's kept homes
// (kept_homes_text). A failure raised on the thread that made the handle,
// while it lives, gets the notes on the recorded runs (failure_notes.h).
// While the handle lives, the home is in the
// process-wide clean-up register, so an interruption or a fatal exit removes it
// too (or leaves it, when the policy keeps unfinished cases' homes).
class SandboxHome {
 public:
  // Takes over the directory `path`. Refused, with "the run is ending: no new
  // sandbox home {path}", when the process is on its way out and has removed
  // the directory already: the case must not go on and create it again.
  static platform::Result<SandboxHome, std::string> adopt(std::string path,
                                                          KeepPolicy policy = KeepPolicy());
  SandboxHome(SandboxHome&& other) noexcept;
  SandboxHome& operator=(SandboxHome&& other) noexcept;
  SandboxHome(const SandboxHome&) = delete;
  SandboxHome& operator=(const SandboxHome&) = delete;
  ~SandboxHome();

  // The absolute path of the home directory.
  const std::string& path() const { return path_; }

  // The policy that decides whether the home stays when it is released.
  const KeepPolicy& policy() const { return policy_; }

  // Where the tool runs made for this home are recorded, under the name of
  // the case that made the home.
  const std::shared_ptr<ToolTranscript>& transcript() const { return transcript_; }

 private:
  SandboxHome(std::string path, KeepPolicy policy);
  void release() noexcept;
  void keep() noexcept;

  std::string path_;  // empty once moved from
  KeepPolicy policy_;
  std::shared_ptr<ToolTranscript> transcript_;
  std::unique_ptr<RunFailureNotes> notes_;
  // Exceptions in flight when the handle was made; more at release means the
  // body is being left by a failure.
  int uncaught_at_start_;
  platform::cleanup::Token token_ = 0;
};

// "sandbox kept: CASE: PATH\n" for every home kept so far in this process, in
// the order they were kept (process-wide, safe from any thread); empty when
// none was.
std::string kept_homes_text();

// Creates a fresh home in the temporary-files directory with .claude/plugins,
// .claude/settings.json and .claude/LIVE_AGENT_IDS.json, under the process's
// keep policy. Any error fails the running case with an unexpected-error
// failure.
SandboxHome setup_home(runner::Here where = runner::Here::current());

// As setup_home, in `base` instead of the temporary-files directory.
SandboxHome setup_home_in(const std::string& base, runner::Here where = runner::Here::current());
SandboxHome setup_home_in(const std::string& base, KeepPolicy policy,
                          runner::Here where = runner::Here::current());

// How the tool path is written into settings.json.
enum class SettingsPathStyle {
  // Backslashes become '/', and the path goes in as is: a Windows path holds
  // no double quote, so the text is always valid JSON.
  ForwardSlashes,
  // The path keeps its backslashes (ordinary file-name characters on POSIX)
  // and is JSON-escaped, since a POSIX path may hold '"' or '\\'.
  JsonEscaped,
};

// The style for this platform: ForwardSlashes on Windows, JsonEscaped elsewhere.
constexpr SettingsPathStyle native_settings_path_style() {
#ifdef _WIN32
  return SettingsPathStyle::ForwardSlashes;
#else
  return SettingsPathStyle::JsonEscaped;
#endif
}

// {"env":{"RUV":"P","LIVE":"P live"},"hooks":{}} with P the tool path written
// in `style`; no whitespace besides the one blank, no line break at the end.
std::string settings_text(std::string_view tool_path,
                          SettingsPathStyle style = native_settings_path_style());

// The agent-id registry the tool expects: exactly these 25 bytes.
inline constexpr std::string_view kLiveAgentIdsText = R"({"ids":[],"last_used":""})";

}  // namespace fdi

#endif  // TESTS_SUPPORT_SANDBOX_HOME_H
