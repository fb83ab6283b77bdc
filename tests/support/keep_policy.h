// Whether sandbox homes are kept after their case, for inspection: chosen by
// SUITE_KEEP_SANDBOX and consulted by every place that would remove a home.
#ifndef TESTS_SUPPORT_KEEP_POLICY_H
#define TESTS_SUPPORT_KEEP_POLICY_H

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace fdi {

inline constexpr std::string_view kKeepSandboxVariable = "SUITE_KEEP_SANDBOX";

// How the case that owned a home ended.
enum class CaseEnd {
  Passed,      // the body returned
  Failed,      // the body raised a failure
  Unfinished,  // the process is ending (interrupted, or a fatal error) while the case runs
};

class KeepPolicy {
 public:
  enum class Mode {
    None,    // unset, empty or "0": every home is removed
    Failed,  // "failed" or "1": the homes of failing and unfinished cases are kept
    All,     // "all": every home is kept
  };

  constexpr KeepPolicy() = default;
  constexpr explicit KeepPolicy(Mode mode) : mode_(mode) {}

  // The policy a variable's value asks for; nothing for a value that is not
  // one of the accepted forms (a value that is not valid text included).
  static std::optional<KeepPolicy> parse(const platform::EnvValue& value);

  Mode mode() const { return mode_; }
  // Whether the home of a case that ended so stays on disk.
  bool keeps(CaseEnd end) const;
  // Whether tool runs are worth recording: some home may be kept.
  bool records_tool_runs() const { return mode_ != Mode::None; }

 private:
  Mode mode_ = Mode::None;
};

// The fatal-error message for a value `parse` refused.
std::string invalid_keep_sandbox_message(const platform::EnvValue& value);

// The process's policy, read from SUITE_KEEP_SANDBOX on first use and fixed
// from then on. A value that is not accepted is a fatal configuration error
// (runner::fail_configuration); the suite checks it before a run starts.
const KeepPolicy& keep_policy();

// The suite's configuration check: reads the policy, so that a bad value stops
// the run before any output.
void check_keep_policy();

}  // namespace fdi

#endif  // TESTS_SUPPORT_KEEP_POLICY_H
