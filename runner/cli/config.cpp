// The command-line scanner and the configuration builder; the option table
// lives in option_table.cpp, the usage text in usage.cpp.
#include "runner/cli/config.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <utility>

#include "base/utf8.h"
#include "runner/cli/option_table.h"
#include "runner/cli/usage.h"

namespace runner {
namespace {

using namespace cli;

constexpr std::string_view kDevelopmentBuild = "development build";

// "{subject} is only accepted on the development build", followed by
// " with -Z unstable-options" when that is what would enable it.
std::string development_only(std::string subject, bool enabled_by_z = true) {
  subject += " is only accepted on the ";
  subject += kDevelopmentBuild;
  if (enabled_by_z) subject += " with -Z unstable-options";
  return subject;
}

// `The "{name}" {what}`, the subject of most development-only messages.
std::string quoted_subject(std::string_view name, std::string_view what) {
  std::string m = "The \"";
  m += name;
  m += "\" ";
  m += what;
  return m;
}

// Everything the scan collects: one entry per occurrence of each option (the
// value, or empty for a flag) and the free arguments in order.
struct Scanned {
  std::array<std::vector<std::string>, kOptionCount> given;
  std::vector<std::string> free;

  bool has(Opt o) const { return !given[o].empty(); }
  const std::string* value(Opt o) const { return given[o].empty() ? nullptr : &given[o].front(); }
};

std::optional<Opt> find_short(std::string_view name) {
  const auto& opts = options();
  for (std::size_t i = 0; i < opts.size(); ++i) {
    if (!opts[i].short_name.empty() && opts[i].short_name == name) return static_cast<Opt>(i);
  }
  return std::nullopt;
}

std::optional<Opt> find_long(std::string_view name) {
  const auto& opts = options();
  for (std::size_t i = 0; i < opts.size(); ++i) {
    if (!opts[i].long_name.empty() && opts[i].long_name == name) return static_cast<Opt>(i);
  }
  return std::nullopt;
}

std::string quoted_name_message(std::string_view before, std::string_view name,
                                std::string_view after) {
  std::string m(before);
  m += name;
  m += after;
  return m;
}

// Walks the arguments once, filling a Scanned; the first error ends it.
class Scanner {
 public:
  Scanner(const std::vector<std::string>& args, Scanned& out) : args_(args), out_(out) {}

  std::optional<ParseError> run() {
    while (next_ < args_.size()) {
      const std::string& arg = args_[next_++];
      if (arg == "--") {
        out_.free.insert(out_.free.end(), args_.begin() + static_cast<std::ptrdiff_t>(next_),
                         args_.end());
        break;
      }
      std::optional<ParseError> err;
      if (arg.size() < 2 || arg[0] != '-') {
        out_.free.push_back(arg);
      } else if (arg[1] == '-') {
        err = long_option(arg);
      } else {
        err = short_cluster(arg);
      }
      if (err) return err;
    }
    return repeated_option();
  }

 private:
  // "--name" or "--name=value"; a one-byte name is looked up as a short option.
  std::optional<ParseError> long_option(const std::string& arg) {
    const std::string_view body = std::string_view(arg).substr(2);
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
    const std::optional<Opt> opt = name.size() == 1 ? find_short(name) : find_long(name);
    if (!opt) return ParseError{quoted_name_message("Unrecognized option: '", name, "'")};
    if (options()[*opt].takes_value()) return take_value(*opt, name, std::move(inline_value));
    if (inline_value) {
      return ParseError{quoted_name_message("Option '", name, "' does not take an argument")};
    }
    out_.given[*opt].emplace_back();
    return std::nullopt;
  }

  // "-abc": flags one after another; an option that takes a value takes the
  // rest of the argument, or the next argument when nothing is left.
  std::optional<ParseError> short_cluster(const std::string& arg) {
    std::size_t pos = 1;
    while (pos < arg.size()) {
      // One character per short name, so that an unknown non-ASCII one is
      // reported whole; an ill-formed byte sequence counts as its maximal
      // ill-formed part, the unit the suite replaces by U+FFFD everywhere.
      const std::size_t len = platform::utf8::decode_at(arg, pos).length;
      const std::string_view name = std::string_view(arg).substr(pos, len);
      pos += len;
      const std::optional<Opt> opt = find_short(name);
      if (!opt) return ParseError{quoted_name_message("Unrecognized option: '", name, "'")};
      if (options()[*opt].takes_value()) {
        std::optional<std::string> rest;
        if (pos < arg.size()) rest = arg.substr(pos);
        return take_value(*opt, name, std::move(rest));
      }
      out_.given[*opt].emplace_back();
    }
    return std::nullopt;
  }

  // Takes the value of `opt` from `inline_value` or the next argument.
  std::optional<ParseError> take_value(Opt opt, std::string_view typed,
                                       std::optional<std::string> inline_value) {
    if (inline_value) {
      out_.given[opt].push_back(std::move(*inline_value));
    } else if (next_ < args_.size()) {
      out_.given[opt].push_back(args_[next_++]);
    } else {
      return ParseError{quoted_name_message("Argument to option '", typed, "' missing")};
    }
    return std::nullopt;
  }

  // Every option but --skip may be given once; the first in table order is named.
  std::optional<ParseError> repeated_option() const {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
      if (i != kSkip && out_.given[i].size() > 1) {
        return ParseError{
            quoted_name_message("Option '", options()[i].display_name(), "' given more than once")};
      }
    }
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  Scanned& out_;
  std::size_t next_ = 1;
};

FatalConfigError fatal(std::string message, std::source_location where) {
  return FatalConfigError{std::move(message), where};
}

std::chrono::nanoseconds saturating_millis(std::uint64_t ms) {
  // A limit too large to represent is one that is never reached.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (ms > kMax / 1'000'000) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1'000'000));
}

// Reads one time variable into `limits`; an unset variable keeps the default.
std::optional<FatalConfigError> read_time_variable(const EnvLookup& env, std::string_view variable,
                                                   TimeLimits& limits) {
  const platform::EnvValue v = env(variable);
  if (!v.present()) return std::nullopt;
  const std::string& value = v.value;
  const std::size_t comma = value.find(',');
  if (comma == std::string::npos) {
    return fatal("Duration variable " + std::string(variable) +
                     " expected to have 2 numbers separated by comma, but got " + value,
                 std::source_location::current());
  }
  std::array<std::uint64_t, 2> millis{};
  const std::array<std::string, 2> parts{value.substr(0, comma), value.substr(comma + 1)};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto parsed = parse_unsigned(parts[i]);
    if (const auto* n = std::get_if<std::uint64_t>(&parsed)) {
      millis[i] = *n;
    } else {
      return fatal("Duration value in variable " + std::string(variable) +
                       " is expected to be a number, but got " + parts[i],
                   std::source_location::current());
    }
  }
  if (millis[0] > millis[1]) {
    return fatal("Test execution warn time should be less or equal to the critical time",
                 std::source_location::current());
  }
  limits = TimeLimits{saturating_millis(millis[0]), saturating_millis(millis[1])};
  return std::nullopt;
}

// What the builder's steps read, and what a failing step reports.
struct BuildInput {
  const Scanned& s;
  const EnvLookup& env;
  bool unstable = false;  // -Z unstable-options given and allowed
};
using StepFailure = std::variant<ParseError, FatalConfigError>;
using StepResult = std::optional<StepFailure>;

// -Z: allowed only when SUITE_ALLOW_UNSTABLE is present, and only with
// "unstable-options". Returns whether the development options are enabled.
std::variant<bool, ParseError> unstable_options(const Scanned& s, const EnvLookup& env) {
  const std::string* z = s.value(kZ);
  if (z == nullptr) return false;
  if (!env(env_names::kAllowUnstable).present()) {
    return ParseError{development_only("the option `Z`", false)};
  }
  if (*z != kUnstableOptions) return ParseError{"Unrecognized option to `Z`"};
  return true;
}

// A development-only flag given without -Z unstable-options.
StepResult reject_development_flags(const BuildInput& in, std::initializer_list<Opt> flags) {
  if (in.unstable) return std::nullopt;
  for (Opt o : flags) {
    if (in.s.has(o))
      return ParseError{development_only(quoted_subject(options()[o].long_name, "flag"))};
  }
  return std::nullopt;
}

StepResult development_flags(const BuildInput& in, RunConfig& c) {
  c.fail_fast = in.s.has(kFailFast);
  c.exclude_should_panic = in.s.has(kExcludeShouldPanic);
  return reject_development_flags(in, {kForceRunInProcess, kExcludeShouldPanic, kFailFast});
}

// --report-time / --ensure-time and the three threshold variables.
StepResult timing(const BuildInput& in, RunConfig& c) {
  if (auto e = reject_development_flags(in, {kReportTime, kEnsureTime})) return e;
  if (!in.s.has(kReportTime) && !in.s.has(kEnsureTime)) return std::nullopt;
  TimingOptions t;
  t.fail_on_excess = in.s.has(kEnsureTime);
  if (auto e = read_time_variable(in.env, env_names::kUnitTime, t.unit)) return *e;
  if (auto e = read_time_variable(in.env, env_names::kIntegrationTime, t.integration)) return *e;
  if (auto e = read_time_variable(in.env, env_names::kDocTime, t.doc)) return *e;
  c.time_options = t;
  return std::nullopt;
}

// --shuffle, else SUITE_SHUFFLE when the development options are enabled.
StepResult shuffle(const BuildInput& in, RunConfig& c) {
  if (auto e = reject_development_flags(in, {kShuffle})) return e;
  c.shuffle = in.s.has(kShuffle);
  if (in.unstable && !c.shuffle) {
    const platform::EnvValue v = in.env(env_names::kShuffle);
    c.shuffle = v.present() && v.value != "0";
  }
  return std::nullopt;
}

// --shuffle-seed, else SUITE_SHUFFLE_SEED when the development options are enabled.
StepResult shuffle_seed(const BuildInput& in, RunConfig& c) {
  if (const std::string* seed = in.s.value(kShuffleSeed)) {
    if (!in.unstable) return ParseError{development_only(quoted_subject("shuffle-seed", "option"))};
    auto parsed = parse_unsigned(*seed);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
      return ParseError{"argument for --shuffle-seed must be a number (error: " + *reason + ")"};
    }
    c.shuffle_seed = std::get<std::uint64_t>(parsed);
    return std::nullopt;
  }
  if (!in.unstable) return std::nullopt;
  const platform::EnvValue v = in.env(env_names::kShuffleSeed);
  if (!v.present()) return std::nullopt;
  auto parsed = parse_unsigned(v.value);
  if (!std::holds_alternative<std::uint64_t>(parsed)) {
    return fatal(
        std::string(env_names::kShuffleSeed) + " is `" + v.value + "`, should be a number.",
        std::source_location::current());
  }
  c.shuffle_seed = std::get<std::uint64_t>(parsed);
  return std::nullopt;
}

// --include-ignored / --ignored, which exclude each other.
StepResult ignored_policy(const BuildInput& in, RunConfig& c) {
  if (in.s.has(kIncludeIgnored) && in.s.has(kIgnored)) {
    return ParseError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (in.s.has(kIncludeIgnored)) {
    c.ignored = IgnoredPolicy::Include;
  } else if (in.s.has(kIgnored)) {
    c.ignored = IgnoredPolicy::Only;
  }
  return std::nullopt;
}

// --no-capture (or its hidden spelling), else SUITE_NOCAPTURE.
StepResult output_capture(const BuildInput& in, RunConfig& c) {
  if (in.s.has(kNoCapture) || in.s.has(kNoCaptureHidden)) {
    c.no_capture = true;
  } else {
    const platform::EnvValue v = in.env(env_names::kNoCapture);
    c.no_capture = v.present() && v.value != "0";
  }
  return std::nullopt;
}

StepResult test_threads(const BuildInput& in, RunConfig& c) {
  const std::string* threads = in.s.value(kTestThreads);
  if (threads == nullptr) return std::nullopt;
  auto parsed = parse_unsigned(*threads);
  if (const auto* n = std::get_if<std::uint64_t>(&parsed)) {
    if (*n > std::numeric_limits<std::size_t>::max()) {
      parsed = std::string("number too large to fit in target type");
    }
  }
  if (const auto* reason = std::get_if<std::string>(&parsed)) {
    return ParseError{"argument for --test-threads must be a number > 0 (error: " + *reason + ")"};
  }
  const std::uint64_t n = std::get<std::uint64_t>(parsed);
  if (n == 0) return ParseError{"argument for --test-threads must not be 0"};
  c.test_threads = static_cast<std::size_t>(n);
  return std::nullopt;
}

StepResult color(const BuildInput& in, RunConfig& c) {
  const std::string* color = in.s.value(kColor);
  if (color == nullptr) return std::nullopt;
  if (*color == "auto") {
    c.color = ColorChoice::Auto;
  } else if (*color == "always") {
    c.color = ColorChoice::Always;
  } else if (*color == "never") {
    c.color = ColorChoice::Never;
  } else {
    return ParseError{"argument for --color must be auto, always, or never (was " + *color + ")"};
  }
  return std::nullopt;
}

// --format, else -q; json and junit are development-only.
StepResult format(const BuildInput& in, RunConfig& c) {
  const std::string* format = in.s.value(kFormat);
  if (format == nullptr) {
    c.format = in.s.has(kQuiet) ? ReportFormat::Terse : ReportFormat::Pretty;
  } else if (*format == "pretty") {
    c.format = ReportFormat::Pretty;
  } else if (*format == "terse") {
    c.format = ReportFormat::Terse;
  } else if (*format == "json" || *format == "junit") {
    if (!in.unstable) return ParseError{development_only(quoted_subject(*format, "format"))};
    c.format = *format == "json" ? ReportFormat::Json : ReportFormat::Junit;
  } else {
    return ParseError{"argument for --format must be pretty, terse, json or junit (was " + *format +
                      ")"};
  }
  return std::nullopt;
}

// Settings that cannot fail: filters, the log file (created by the run loop)
// and the plain flags.
StepResult plain_settings(const BuildInput& in, RunConfig& c) {
  c.filters = in.s.free;
  if (const std::string* path = in.s.value(kLogfile)) c.logfile = *path;
  c.show_output = in.s.has(kShowOutput);
  c.list = in.s.has(kList);
  c.exact = in.s.has(kExact);
  c.skip = in.s.given[kSkip];
  c.run_tests = !in.s.has(kBench) || in.s.has(kTest);
  return std::nullopt;
}

ParseResult build_config(const Scanned& s, const EnvLookup& env) {
  auto unstable = unstable_options(s, env);
  if (auto* error = std::get_if<ParseError>(&unstable)) return *error;
  const BuildInput in{s, env, std::get<bool>(unstable)};
  // The steps run in this order because the first failing step decides which
  // error is reported when a command line has several faults.
  constexpr std::array<StepResult (*)(const BuildInput&, RunConfig&), 10> kSteps{
      development_flags, timing,       shuffle, shuffle_seed, ignored_policy,
      output_capture,    test_threads, color,   format,       plain_settings};
  RunConfig c;
  for (const auto step : kSteps) {
    if (StepResult failure = step(in, c)) {
      return std::visit([](auto&& f) -> ParseResult { return std::move(f); }, std::move(*failure));
    }
  }
  return c;
}

}  // namespace

TimeLimits TimingOptions::limits_for(TestKind kind) const {
  switch (kind) {
    case TestKind::Unit: return unit;
    case TestKind::Integration: return integration;
    case TestKind::Doc: return doc;
    case TestKind::Unspecified: break;
  }
  return TimeLimits{std::chrono::seconds(60), std::chrono::seconds(120)};
}

std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::string("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (kMax - digit) / 10) return std::string("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

ParseResult parse_command_line(const std::vector<std::string>& args, const EnvLookup& env,
                               std::string* help_out) {
  Scanned scanned;
  if (auto err = Scanner(args, scanned).run()) return *err;
  if (scanned.has(kHelp)) {
    if (help_out != nullptr) *help_out = usage_text(args.empty() ? "..." : args.front());
    return HelpShown{};
  }
  return build_config(scanned, env);
}

}  // namespace runner
