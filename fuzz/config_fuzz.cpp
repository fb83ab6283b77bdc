// The command line and the environment as the runner reads them. The input
// is a list of NUL-separated pieces: "NAME=value" for a known variable goes
// to the environment, anything else is the next argument. The parser
// returns what it found (it writes nothing and never ends the process), so
// it is fuzzed whole; every piece is also fed to the unsigned-number reader
// and compared with a plain reading of the same rules.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/utf8_oracle.h"
#include "runner/cli/config.h"

namespace {

using fuzz::require;

constexpr std::string_view kVariables[] = {
    runner::env_names::kAllowUnstable, runner::env_names::kNoCapture,
    runner::env_names::kShuffle,       runner::env_names::kShuffleSeed,
    runner::env_names::kUnitTime,      runner::env_names::kIntegrationTime,
    runner::env_names::kDocTime,       runner::env_names::kTestThreads,
    runner::env_names::kBacktrace,     runner::env_names::kMinStack,
};

bool is_variable(std::string_view name) {
  for (std::string_view v : kVariables) {
    if (v == name) return true;
  }
  return false;
}

// Digits only, one leading '+' allowed, and the value fits in 64 bits.
std::optional<std::uint64_t> plain_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void check_unsigned(std::string_view piece) {
  const platform::Result<std::uint64_t, std::string> got = runner::parse_unsigned(piece);
  const std::optional<std::uint64_t> want = plain_unsigned(piece);
  require(got.ok() == want.has_value(), "parse_unsigned accepts exactly the plain decimal forms");
  if (want) require(got.value() == *want, "parse_unsigned reads the right value");
  if (!want) require(!got.error().empty(), "a rejected number has a reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = {"file_drop_integration"};
  std::vector<std::pair<std::string, std::string>> vars;
  while (!in.empty() || args.size() + vars.size() == 1) {
    const std::size_t nul = in.find('\0');
    const std::string_view piece = in.substr(0, nul);
    in = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    check_unsigned(piece);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && is_variable(piece.substr(0, eq))) {
      vars.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    } else {
      args.emplace_back(piece);
    }
    if (nul == std::string_view::npos) break;
  }
  const runner::EnvLookup env = [&vars](std::string_view name) {
    for (const auto& [k, v] : vars) {
      if (k != name) continue;
      // The process environment gives a value that is not UTF-8 as such.
      if (!fuzz::utf8::valid(v))
        return platform::EnvValue{platform::EnvValue::State::NotUnicode, {}};
      return platform::EnvValue::of(v);
    }
    return platform::EnvValue::absent();
  };
  std::string help;
  const runner::ParseResult result = runner::parse_command_line(args, env, &help);
  if (!result) {
    if (const auto* e = std::get_if<runner::ParseError>(&result.error())) {
      require(!e->message.empty(), "a parse error has a message");
    }
    return 0;
  }
  if (std::holds_alternative<runner::HelpShown>(result.value())) {
    require(!help.empty(), "help has text");
  }
  if (const auto* config = std::get_if<runner::RunConfig>(&result.value())) {
    if (config->test_threads) require(*config->test_threads > 0, "a thread count is positive");
  }
  return 0;
}
