#include "tests/support/sandbox_home.h"

#include <exception>
#include <mutex>
#include <vector>
#include <utility>

#include "platform/fs.h"
#include "platform/thread.h"
#include "runner/print.h"
#include "runner/text/text.h"
#include "tests/support/file_steps.h"
#include "tests/support/ruv_path.h"
#include "tests/support/temp_directory.h"

namespace fdi {
namespace {

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The homes kept in this process, for the list at the end of the run:
// process-wide, as the clean-up register is.
struct KeptHomes {
  std::mutex mutex;
  std::string text;
};

KeptHomes& kept_homes() {
  static KeptHomes homes;
  return homes;
}

}  // namespace

std::string kept_homes_text() {
  KeptHomes& homes = kept_homes();
  std::lock_guard<std::mutex> lock(homes.mutex);
  return homes.text;
}

SandboxHome::SandboxHome(std::string path, KeepPolicy policy)
    : path_(std::move(path)), policy_(policy), uncaught_at_start_(std::uncaught_exceptions()) {
  try {
    transcript_ = std::make_shared<ToolTranscript>(runner::current_test_name());
    notes_ = std::make_unique<RunFailureNotes>(transcript_);
    // A home whose case is still running when the process ends is kept or
    // removed as the policy says for an unfinished case.
    token_ = platform::cleanup::register_directory(path_, policy_.keeps(CaseEnd::Unfinished));
  } catch (...) {
    // Unregistered, the handle would still own it: nobody else would remove it.
    // The removal retries while memory is short and names the directory on
    // standard error if it still cannot remove it.
    (void)platform::cleanup::remove_directory_or_report(path_);
    throw;
  }
}

platform::Result<SandboxHome, std::string> SandboxHome::adopt(std::string path, KeepPolicy policy) {
  SandboxHome home(std::move(path), policy);
  if (home.token_ != 0) return home;
  // Not registered: the register removed the directory; the handle owns nothing.
  const std::string gone = std::exchange(home.path_, {});
  return "the run is ending: no new sandbox home " + gone;
}

SandboxHome::SandboxHome(SandboxHome&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      policy_(other.policy_),
      transcript_(std::move(other.transcript_)),
      notes_(std::move(other.notes_)),
      uncaught_at_start_(other.uncaught_at_start_),
      token_(std::exchange(other.token_, 0)) {}

SandboxHome& SandboxHome::operator=(SandboxHome&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    policy_ = other.policy_;
    transcript_ = std::move(other.transcript_);
    notes_ = std::move(other.notes_);
    uncaught_at_start_ = other.uncaught_at_start_;
    token_ = std::exchange(other.token_, 0);
  }
  return *this;
}

SandboxHome::~SandboxHome() { release(); }

void SandboxHome::release() noexcept {
  if (path_.empty()) return;
  const bool failing = std::uncaught_exceptions() > uncaught_at_start_;
  if (policy_.keeps(failing ? CaseEnd::Failed : CaseEnd::Passed)) {
    platform::cleanup::unregister_directory(token_);
    keep();
  } else {
    // A failed removal (a file still held open, memory short) must not change
    // the case's result: the home stays registered, and the sweep at exit
    // tries again and reports what it cannot remove. A home the register no
    // longer holds was removed (or kept) by an exit path already.
    try {
      (void)platform::cleanup::remove_registered_directory(token_);
    } catch (...) {
    }
  }
  token_ = 0;
  path_.clear();
  notes_.reset();
  transcript_.reset();
}

void SandboxHome::keep() noexcept {
  // Best effort: nothing here may change the case's result.
  try {
    std::string note = "sandbox kept: " + path_ + "\n";
    std::string case_name;
    if (transcript_) {
      case_name = transcript_->case_name();
      auto written = write_tool_runs(path_, case_name, transcript_->runs());
      if (!written) note += "tool runs not written: " + written.error().describe() + "\n";
    }
    runner::print_out(note);
    KeptHomes& homes = kept_homes();
    std::lock_guard<std::mutex> lock(homes.mutex);
    homes.text += "sandbox kept: " + case_name + ": " + path_ + "\n";
  } catch (...) {
  }
}

std::string settings_text(std::string_view tool_path, SettingsPathStyle style) {
  const std::string p = style == SettingsPathStyle::ForwardSlashes ? forward_slashes(tool_path)
                                                                   : runner::json_escape(tool_path);
  std::string text;
  text.reserve(44 + 2 * p.size());
  text += R"({"env":{"RUV":")";
  text += p;
  text += R"(","LIVE":")";
  text += p;
  text += R"( live"},"hooks":{}})";
  return text;
}

SandboxHome setup_home(runner::Here where) {
  // The policy comes first: its check must not depend on the directory.
  const KeepPolicy policy = keep_policy();
  auto base = platform::fs::temp_directory();
  if (!base) fail_with_error(base.error(), where);
  return setup_home_in(base.value(), policy, where);
}

SandboxHome setup_home_in(const std::string& base, runner::Here where) {
  return setup_home_in(base, keep_policy(), where);
}

SandboxHome setup_home_in(const std::string& base, KeepPolicy policy, runner::Here where) {
  std::string absolute_base = base;
  if (!platform::fs::is_absolute(base)) {
    auto cwd = platform::fs::current_directory();
    if (!cwd) fail_with_error(cwd.error(), where);
    absolute_base = platform::fs::join(cwd.value(), base);
  }
  auto created = create_temp_directory(absolute_base);
  if (!created) fail_with_error(created.error(), where);
  auto adopted = SandboxHome::adopt(std::move(created).value(), policy);
  if (!adopted) runner::fail(std::move(adopted).error(), where);
  // From here on the handle owns the tree, so a failing step removes it.
  SandboxHome home = std::move(adopted).value();
  const std::string claude = platform::fs::join(home.path(), ".claude");
  make_directories(platform::fs::join(claude, "plugins"), where);
  write_whole_file(platform::fs::join(claude, "settings.json"),
                   settings_text(ruv_executable_path()), where);
  write_whole_file(platform::fs::join(claude, "LIVE_AGENT_IDS.json"), kLiveAgentIdsText, where);
  return home;
}

}  // namespace fdi
