// Which tool a run uses: the default one unless RUV_EXE names another.
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "runner/runner.h"
#include "tests/support/ruv_path.h"

namespace fdi {
namespace {

// Whether a path that is text can name the tool; if not, why not.
platform::Result<void, std::string> usable(const std::string& path) {
  // Comes before the look at the disk, so a relative path is refused for this reason even when it
  // names an existing file.
  if (!platform::fs::is_absolute(path)) return "it is not an absolute path";
  platform::Result<bool> regular = platform::fs::is_regular_file(path);
  if (!regular) {
    if (regular.error().kind == platform::ErrorKind::NotFound) return "nothing is there";
    return regular.error().describe();
  }
  if (!regular.value()) return "it is not a file";
  // Being a regular file is not enough: check_startable decides last, and its reason is passed on
  // as it is.
  return platform::check_startable(path);
}

// Whether a regular file is at `path`; if not, why nothing usable is there,
// as part of a sentence.
platform::Result<void, std::string> file_there(const std::string& what, const std::string& path) {
  // Unlike usable, this does not ask whether the file can be started, so a configured tool that is
  // there but cannot start is still chosen.
  platform::Result<bool> regular = platform::fs::is_regular_file(path);
  if (regular && regular.value()) return {};
  std::string reason = what + " `" + path + "` ";
  if (regular) return reason + "is not a file";
  if (regular.error().kind == platform::ErrorKind::NotFound) return reason + "is not there";
  return reason + "cannot be looked at (" + regular.error().describe() + ")";
}

}  // namespace

RuvPathChoice choose_default_ruv_path(const BuiltInTool& tool,
                                      const platform::Result<std::string>& suite_executable) {
  // Why each candidate was passed over, in the order tried, so that the message can name them all.
  std::vector<std::string> reasons;
  if (!tool.configured.empty()) {
    const std::string configured(tool.configured);
    platform::Result<void, std::string> there = file_there("the configured tool", configured);
    if (there || tool.stand_in_name.empty()) return configured;
    reasons.push_back(std::move(there).error());
  }
  if (!suite_executable) {
    reasons.push_back("the bundled stand-in cannot be looked for beside the suite (" +
                      suite_executable.error().describe() + ")");
  } else {
    // Looked for in the suite's own directory: a suite at /a/suite and the name ruv-standin give
    // /a/ruv-standin.
    const std::string stand_in =
        platform::fs::join(platform::fs::parent(suite_executable.value()), tool.stand_in_name);
    platform::Result<void, std::string> there = file_there("the bundled stand-in", stand_in);
    if (there) return stand_in;
    reasons.push_back(std::move(there).error());
  }
  std::string error = "no ruv to run: ";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) error += ", and ";
    error += reasons[i];
  }
  error += "; set ";
  error += kRuvExeVariable;
  error += " to the absolute path of the ruv executable.";
  return NoRuvPath{std::move(error)};
}

RuvPathChoice choose_ruv_path(const platform::EnvValue& value,
                              const std::function<RuvPathChoice()>& default_tool) {
  if (value.state == platform::EnvValue::State::Absent ||
      (value.present() && value.value.empty())) {
    return default_tool();
  }
  std::string error(kRuvExeVariable);
  constexpr std::string_view kShould = ", should be empty or the absolute path of an existing file";
  // Absent was dealt with above, so a value not present here is set but is not valid text, and the
  // message cannot quote it.
  if (!value.present()) {
    error += " is not valid Unicode";
    error += kShould;
    error += '.';
    return NoRuvPath{std::move(error)};
  }
  const platform::Result<void, std::string> checked = usable(value.value);
  if (checked) return value.value;
  error += " is `" + value.value + "`";
  error += kShould;
  error += " (" + checked.error() + ").";
  return NoRuvPath{std::move(error)};
}

std::string_view ruv_executable_path() {
  // Initialised once even if threads race to the first call, and the view returned refers to this
  // string, which lives until the process's statics are destroyed.
  static const std::string path = [] {
    // The default is handed in as a callable, so the suite's own path is looked up only when
    // RUV_EXE is absent or empty.
    RuvPathChoice choice = choose_ruv_path(platform::get_env(kRuvExeVariable), [] {
      return choose_default_ruv_path(built_in_tool(), platform::fs::executable_path());
    });
    // The next line relies on this call not returning, since a refused choice holds no path.
    if (!choice) runner::fail_configuration(std::move(choice).error().message);
    return std::move(choice).value();
  }();
  return path;
}

void check_ruv_path() { (void)ruv_executable_path(); }

}  // namespace fdi
