// Which tool a run uses: the built-in path unless RUV_EXE names another.
#include <optional>

#include "platform/fs.h"
#include "platform/process.h"
#include "runner/runner.h"
#include "tests/support/ruv_path.h"

namespace fdi {
namespace {

// Why a path that is text cannot name the tool; nothing when it can.
std::optional<std::string> unusable(const std::string& path) {
  if (!platform::fs::is_absolute(path)) return "it is not an absolute path";
  platform::Result<bool> regular = platform::fs::is_regular_file(path);
  if (!regular) {
    if (regular.error().kind == platform::ErrorKind::NotFound) return "nothing is there";
    return regular.error().describe();
  }
  if (!regular.value()) return "it is not a file";
  return platform::why_not_startable(path);
}

}  // namespace

RuvPathChoice choose_ruv_path(const platform::EnvValue& value, std::string_view built_in) {
  if (value.state == platform::EnvValue::State::Absent ||
      (value.present() && value.value.empty())) {
    return {std::string(built_in), {}};
  }
  std::string error(kRuvExeVariable);
  constexpr std::string_view kShould = ", should be empty or the absolute path of an existing file";
  if (!value.present()) {
    error += " is not valid Unicode";
    error += kShould;
    error += '.';
    return {{}, std::move(error)};
  }
  const std::optional<std::string> reason = unusable(value.value);
  if (!reason) return {value.value, {}};
  error += " is `" + value.value + "`";
  error += kShould;
  error += " (" + *reason + ").";
  return {{}, std::move(error)};
}

std::string_view ruv_executable_path() {
  static const std::string path = [] {
    RuvPathChoice choice = choose_ruv_path(platform::get_env(kRuvExeVariable), built_in_ruv_path());
    if (!choice.error.empty()) runner::fail_configuration(std::move(choice.error));
    return std::move(choice.path);
  }();
  return path;
}

void check_ruv_path() { (void)ruv_executable_path(); }

}  // namespace fdi
