/*
 * Parses SUITE_KEEP_SANDBOX into a mode and answers from it whether a home stays. keep_policy does
 * the parsing once per process, and check_keep_policy merely forces that first use early. parse
 * takes the value as an argument and does not touch the environment.
 */
#include "tests/support/keep_policy.h"

#include "runner/runner.h"

namespace fdi {

std::optional<KeepPolicy> KeepPolicy::parse(const platform::EnvValue& value) {
  if (value.state == platform::EnvValue::State::Absent) return KeepPolicy(Mode::None);
  // Absent has been dealt with above, so this is a value that is not valid Unicode. It is refused,
  // not treated as unset.
  if (!value.present()) return std::nullopt;
  const std::string& v = value.value;
  if (v.empty() || v == "0") return KeepPolicy(Mode::None);
  if (v == "failed" || v == "1") return KeepPolicy(Mode::Failed);
  if (v == "all") return KeepPolicy(Mode::All);
  return std::nullopt;
}

bool KeepPolicy::keeps(CaseEnd end) const {
  switch (mode_) {
    case Mode::None: return false;
    case Mode::Failed:
      // A case cut short never passed: what it left is the evidence.
      return end != CaseEnd::Passed;
    case Mode::All: return true;
  }
  return false;
}

std::string invalid_keep_sandbox_message(const platform::EnvValue& value) {
  std::string text(kKeepSandboxVariable);
  text += value.present() ? " is `" + value.value + "`" : " is not valid Unicode";
  text += ", should be empty, `0`, `failed`, `1` or `all`.";
  return text;
}

const KeepPolicy& keep_policy() {
  // A static's initializer runs once, even when several threads call first together.
  static const KeepPolicy policy = [] {
    const platform::EnvValue value = platform::get_env(kKeepSandboxVariable);
    const std::optional<KeepPolicy> parsed = KeepPolicy::parse(value);
    if (!parsed) runner::fail_configuration(invalid_keep_sandbox_message(value));
    return *parsed;
  }();
  return policy;
}

void check_keep_policy() { (void)keep_policy(); }

}  // namespace fdi
