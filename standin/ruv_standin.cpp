// A stand-in for the tool under test: enough of its command lines, files and
// outputs to run the suite without the real tool, and faults (RUV_STANDIN_FAULT)
// that make it misbehave the ways the suite must catch.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "standin/tool.h"

namespace {

using standin::kExitUsage;

constexpr std::string_view kUsage =
    "usage: ruv poll <agent> listen [--setup] [--timeout <seconds>] [--pulse-interval <seconds>]\n"
    "       ruv live psyche-download <agent>\n"
    "       ruv live start <agent> [--period <seconds>]\n"
    "       ruv --list-faults\n";

int usage() {
  standin::err(kUsage);
  return kExitUsage;
}

std::optional<long long> parse_seconds(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Options after the fixed words: "--setup" alone, the others with a number.
struct Options {
  bool setup = false;
  std::optional<long long> timeout;
  std::optional<long long> pulse_interval;
  std::optional<long long> period;
};

std::optional<Options> parse_options(const std::vector<std::string>& args, std::size_t from,
                                     std::initializer_list<std::string_view> allowed) {
  Options options;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return std::nullopt;
    if (name == "--setup") {
      options.setup = true;
      continue;
    }
    if (i + 1 >= args.size()) return std::nullopt;
    const std::optional<long long> value = parse_seconds(args[++i]);
    if (!value) return std::nullopt;
    if (name == "--timeout") options.timeout = value;
    if (name == "--pulse-interval") options.pulse_interval = value;
    if (name == "--period") options.period = value;
  }
  return options;
}

std::string tool_home() {
  const platform::EnvValue qem_home = platform::get_env("QEM_HOME");
  if (qem_home.present() && !qem_home.value.empty()) return qem_home.value;
  return platform::fs::join(platform::home_directory().value_or("."), ".qem");
}

int run(const std::vector<std::string>& args) {
  // Faults first: a misspelt one must not silently turn itself off.
  platform::Result<standin::Faults, std::string> faults = standin::Faults::from_environment();
  if (!faults) {
    standin::err("ruv: RUV_STANDIN_FAULT refused: " + faults.error() +
                 " (ruv --list-faults lists the fault modes)\n");
    return standin::kExitBadFault;
  }
  if (args.size() == 2 && args[1] == "--list-faults") {
    standin::out(standin::fault_table());
    return standin::kExitOk;
  }

  // A descendant for the launcher faults: sleeps, then ends.
  if (args.size() == 3 && args[1] == "__sleep") {
    if (const auto seconds = parse_seconds(args[2])) {
      standin::sleep_millis(*seconds * 1000);
      return 0;
    }
    return usage();
  }
  // A helper for the tests, run outside any time limit: DIR with N names in
  // it, for the fault litter to move into a home.
  if (args.size() == 4 && args[1] == "__litter") {
    const std::optional<long long> count = parse_seconds(args[3]);
    if (!count) return usage();
    return standin::make_litter(args[2], *count);
  }

  enum class Command { Listen, PsycheDownload, LiveStart };
  Command command;
  std::optional<Options> options;
  if (args.size() >= 4 && args[1] == "poll" && args[3] == "listen") {
    command = Command::Listen;
    options = parse_options(args, 4, {"--setup", "--timeout", "--pulse-interval"});
  } else if (args.size() == 4 && args[1] == "live" && args[2] == "psyche-download") {
    command = Command::PsycheDownload;
    options = Options{};
  } else if (args.size() >= 4 && args[1] == "live" && args[2] == "start") {
    command = Command::LiveStart;
    options = parse_options(args, 4, {"--period"});
  } else {
    return usage();
  }
  if (!options) return usage();
  const std::string& agent = args[2 + (command == Command::Listen ? 0 : 1)];
  if (agent.empty()) return usage();

  standin::Tool tool;
  tool.self = args[0];
  tool.faults = std::move(faults).value();
  auto cwd = platform::fs::current_directory();
  if (!cwd) return standin::report("read the current directory", cwd.error());
  tool.work_dir = std::move(cwd).value();
  tool.tool_home = tool_home();

  if (const auto code = standin::apply_launcher_faults(tool)) return *code;
  switch (command) {
    case Command::Listen:
      return standin::run_listen(tool, agent, options->timeout, options->pulse_interval);
    case Command::PsycheDownload: return standin::run_psyche_download(tool, agent);
    case Command::LiveStart:
      return standin::run_live_start(tool, agent, options->period.value_or(60));
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  platform::process_startup();
  return run(platform::program_arguments(argc, argv));
}
