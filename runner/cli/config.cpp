// The command-line scanner and the configuration builder; the option table
// lives in option_table.cpp, the usage text in usage.cpp.
#include "runner/cli/config.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <span>
#include <utility>

#include "base/utf8.h"
#include "runner/cli/option_table.h"
#include "runner/cli/usage.h"

namespace runner {
namespace {

using namespace cli;
using platform::Result;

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

  Result<void, ParseError> run() {
    while (next_ < args_.size()) {
      const std::string& arg = args_[next_++];
      if (arg == "--") {
        out_.free.insert(out_.free.end(), args_.begin() + static_cast<std::ptrdiff_t>(next_),
                         args_.end());
        break;
      }
      Result<void, ParseError> scanned;
      if (arg.size() < 2 || arg[0] != '-') {
        out_.free.push_back(arg);
      } else if (arg[1] == '-') {
        scanned = long_option(arg);
      } else {
        scanned = short_cluster(arg);
      }
      if (!scanned) return scanned;
    }
    return repeated_option();
  }

 private:
  // "--name" or "--name=value"; a one-byte name is looked up as a short option.
  Result<void, ParseError> long_option(const std::string& arg) {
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
    return {};
  }

  // "-abc": flags one after another; an option that takes a value takes the
  // rest of the argument, or the next argument when nothing is left.
  Result<void, ParseError> short_cluster(const std::string& arg) {
    std::size_t pos = 1;
    while (pos < arg.size()) {
      // One character per short name, so that an unknown non-ASCII one is
      // reported whole; an ill-formed byte sequence counts as its maximal
      // ill-formed part, the unit the suite replaces by U+FFFD everywhere.
      const std::size_t len = base::utf8::decode_at(arg, pos).length;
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
    return {};
  }

  // Takes the value of `opt` from `inline_value` or the next argument.
  Result<void, ParseError> take_value(Opt opt, std::string_view typed,
                                      std::optional<std::string> inline_value) {
    if (inline_value) {
      out_.given[opt].push_back(std::move(*inline_value));
    } else if (next_ < args_.size()) {
      out_.given[opt].push_back(args_[next_++]);
    } else {
      return ParseError{quoted_name_message("Argument to option '", typed, "' missing")};
    }
    return {};
  }

  // Every option but --skip may be given once; the first in table order is named.
  Result<void, ParseError> repeated_option() const {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
      if (i != kSkip && out_.given[i].size() > 1) {
        return ParseError{
            quoted_name_message("Option '", options()[i].display_name(), "' given more than once")};
      }
    }
    return {};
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
Result<void, FatalConfigError> read_time_variable(const EnvLookup& env, std::string_view variable,
                                                  TimeLimits& limits) {
  const platform::EnvValue v = env(variable);
  if (!v.present()) return {};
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
    const Result<std::uint64_t, std::string> parsed = parse_unsigned(parts[i]);
    if (parsed) {
      millis[i] = parsed.value();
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
  return {};
}

// What the builder's steps read; a failing step reports a ParseFailure.
struct BuildInput {
  const Scanned& s;
  const EnvLookup& env;
  bool unstable = false;  // -Z unstable-options given and allowed
};

// -Z: allowed only when SUITE_ALLOW_UNSTABLE is present, and only with
// "unstable-options". Returns whether the development options are enabled.
Result<bool, ParseError> unstable_options(const Scanned& s, const EnvLookup& env) {
  const std::string* z = s.value(kZ);
  if (z == nullptr) return false;
  if (!env(env_names::kAllowUnstable).present()) {
    return ParseError{development_only("the option `Z`", false)};
  }
  if (*z != kUnstableOptions) return ParseError{"Unrecognized option to `Z`"};
  return true;
}

// A development-only flag given without -Z unstable-options.
Result<void, ParseFailure> reject_development_flags(const BuildInput& in,
                                                    std::initializer_list<Opt> flags) {
  if (in.unstable) return {};
  for (Opt o : flags) {
    if (in.s.has(o))
      return ParseError{development_only(quoted_subject(options()[o].long_name, "flag"))};
  }
  return {};
}

Result<void, ParseFailure> development_flags(const BuildInput& in, RunConfig& c) {
  c.fail_fast = in.s.has(kFailFast);
  c.exclude_should_panic = in.s.has(kExcludeShouldPanic);
  return reject_development_flags(in, {kForceRunInProcess, kExcludeShouldPanic, kFailFast});
}

// --report-time / --ensure-time and the three threshold variables.
Result<void, ParseFailure> timing(const BuildInput& in, RunConfig& c) {
  if (auto r = reject_development_flags(in, {kReportTime, kEnsureTime}); !r) return r;
  if (!in.s.has(kReportTime) && !in.s.has(kEnsureTime)) return {};
  TimingOptions t;
  t.fail_on_excess = in.s.has(kEnsureTime);
  if (auto r = read_time_variable(in.env, env_names::kUnitTime, t.unit); !r) {
    return std::move(r).error();
  }
  if (auto r = read_time_variable(in.env, env_names::kIntegrationTime, t.integration); !r) {
    return std::move(r).error();
  }
  if (auto r = read_time_variable(in.env, env_names::kDocTime, t.doc); !r) {
    return std::move(r).error();
  }
  c.time_options = t;
  return {};
}

// --shuffle, else SUITE_SHUFFLE when the development options are enabled.
Result<void, ParseFailure> shuffle(const BuildInput& in, RunConfig& c) {
  if (auto r = reject_development_flags(in, {kShuffle}); !r) return r;
  c.shuffle = in.s.has(kShuffle);
  if (in.unstable && !c.shuffle) {
    const platform::EnvValue v = in.env(env_names::kShuffle);
    c.shuffle = v.present() && v.value != "0";
  }
  return {};
}

// --shuffle-seed, else SUITE_SHUFFLE_SEED when the development options are enabled.
Result<void, ParseFailure> shuffle_seed(const BuildInput& in, RunConfig& c) {
  if (const std::string* seed = in.s.value(kShuffleSeed)) {
    if (!in.unstable) return ParseError{development_only(quoted_subject("shuffle-seed", "option"))};
    const Result<std::uint64_t, std::string> parsed = parse_unsigned(*seed);
    if (!parsed) {
      return ParseError{"argument for --shuffle-seed must be a number (error: " + parsed.error() +
                        ")"};
    }
    c.shuffle_seed = parsed.value();
    return {};
  }
  if (!in.unstable) return {};
  const platform::EnvValue v = in.env(env_names::kShuffleSeed);
  if (!v.present()) return {};
  const Result<std::uint64_t, std::string> parsed = parse_unsigned(v.value);
  if (!parsed) {
    return fatal(
        std::string(env_names::kShuffleSeed) + " is `" + v.value + "`, should be a number.",
        std::source_location::current());
  }
  c.shuffle_seed = parsed.value();
  return {};
}

// --include-ignored / --ignored, which exclude each other.
Result<void, ParseFailure> ignored_policy(const BuildInput& in, RunConfig& c) {
  if (in.s.has(kIncludeIgnored) && in.s.has(kIgnored)) {
    return ParseError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (in.s.has(kIncludeIgnored)) {
    c.ignored = IgnoredPolicy::Include;
  } else if (in.s.has(kIgnored)) {
    c.ignored = IgnoredPolicy::Only;
  }
  return {};
}

// --no-capture (or its hidden spelling), else SUITE_NOCAPTURE.
Result<void, ParseFailure> output_capture(const BuildInput& in, RunConfig& c) {
  if (in.s.has(kNoCapture) || in.s.has(kNoCaptureHidden)) {
    c.no_capture = true;
  } else {
    const platform::EnvValue v = in.env(env_names::kNoCapture);
    c.no_capture = v.present() && v.value != "0";
  }
  return {};
}

Result<void, ParseFailure> test_threads(const BuildInput& in, RunConfig& c) {
  const std::string* threads = in.s.value(kTestThreads);
  if (threads == nullptr) return {};
  Result<std::uint64_t, std::string> parsed = parse_unsigned(*threads);
  if (parsed && parsed.value() > std::numeric_limits<std::size_t>::max()) {
    parsed = std::string("number too large to fit in target type");
  }
  if (!parsed) {
    return ParseError{"argument for --test-threads must be a number > 0 (error: " + parsed.error() +
                      ")"};
  }
  const std::uint64_t n = parsed.value();
  if (n == 0) return ParseError{"argument for --test-threads must not be 0"};
  c.test_threads = static_cast<std::size_t>(n);
  return {};
}

Result<void, ParseFailure> color(const BuildInput& in, RunConfig& c) {
  const std::string* color = in.s.value(kColor);
  if (color == nullptr) return {};
  if (*color == "auto") {
    c.color = ColorChoice::Auto;
  } else if (*color == "always") {
    c.color = ColorChoice::Always;
  } else if (*color == "never") {
    c.color = ColorChoice::Never;
  } else {
    return ParseError{"argument for --color must be auto, always, or never (was " + *color + ")"};
  }
  return {};
}

// The format names as the --format error lists them: "a, b or c".
std::string format_choices() {
  const std::span<const ReportFormat> formats = report_formats();
  std::string text;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i != 0) text += i + 1 == formats.size() ? " or " : ", ";
    text += formats[i].name;
  }
  return text;
}

// --format, else -q; a development-only format needs -Z unstable-options.
Result<void, ParseFailure> format(const BuildInput& in, RunConfig& c) {
  const std::string* name = in.s.value(kFormat);
  if (name == nullptr) {
    c.format = in.s.has(kQuiet) ? &quiet_report_format() : &default_report_format();
    return {};
  }
  const ReportFormat* chosen = find_report_format(*name);
  if (chosen == nullptr) {
    return ParseError{"argument for --format must be " + format_choices() + " (was " + *name + ")"};
  }
  if (chosen->development_only && !in.unstable) {
    return ParseError{development_only(quoted_subject(chosen->name, "format"))};
  }
  c.format = chosen;
  return {};
}

// Settings that cannot fail: filters, the log file (created by the run loop)
// and the plain flags.
Result<void, ParseFailure> plain_settings(const BuildInput& in, RunConfig& c) {
  c.filters = in.s.free;
  if (const std::string* path = in.s.value(kLogfile)) c.logfile = *path;
  c.show_output = in.s.has(kShowOutput);
  c.list = in.s.has(kList);
  c.exact = in.s.has(kExact);
  c.skip = in.s.given[kSkip];
  c.run_tests = !in.s.has(kBench) || in.s.has(kTest);
  return {};
}

ParseResult build_config(const Scanned& s, const EnvLookup& env) {
  Result<bool, ParseError> unstable = unstable_options(s, env);
  if (!unstable) return std::move(unstable).error();
  const BuildInput in{s, env, unstable.value()};
  // The steps run in this order because the first failing step decides which
  // error is reported when a command line has several faults.
  constexpr std::array<Result<void, ParseFailure> (*)(const BuildInput&, RunConfig&), 10> kSteps{
      development_flags, timing,       shuffle, shuffle_seed, ignored_policy,
      output_capture,    test_threads, color,   format,       plain_settings};
  RunConfig c;
  for (const auto step : kSteps) {
    if (Result<void, ParseFailure> done = step(in, c); !done) return std::move(done).error();
  }
  return CommandLineRequest{std::move(c)};
}

}  // namespace

Result<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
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
  if (Result<void, ParseError> scanned_ok = Scanner(args, scanned).run(); !scanned_ok) {
    return std::move(scanned_ok).error();
  }
  if (scanned.has(kHelp)) {
    if (help_out != nullptr) *help_out = usage_text(args.empty() ? "..." : args.front());
    return CommandLineRequest{HelpShown{}};
  }
  return build_config(scanned, env);
}

}  // namespace runner
