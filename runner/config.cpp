// The command-line parser, the usage text and the environment settings.
#include "runner/config.h"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

namespace runner {
namespace {

constexpr std::string_view kDevelopmentBuild = "development build";
constexpr std::string_view kUnstableOptions = "unstable-options";
// Left parts are padded to this many bytes, so a full description row ends at 24 + 54 = 78.
constexpr std::size_t kDescriptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

// Options in registration order: the order of the usage text and of the
// "given more than once" check.
enum Opt : std::size_t {
  kIncludeIgnored,
  kIgnored,
  kForceRunInProcess,
  kExcludeShouldPanic,
  kTest,
  kBench,
  kList,
  kFailFast,
  kHelp,
  kLogfile,
  kNoCapture,
  kTestThreads,
  kSkip,
  kQuiet,
  kExact,
  kColor,
  kFormat,
  kShowOutput,
  kZ,
  kReportTime,
  kEnsureTime,
  kShuffle,
  kShuffleSeed,
  kNoCaptureHidden,  // same as --no-capture, left out of the usage text
  // Not an option: it counts the entries above, sizing the table and Scanned::given, so it has to
  // stay last.
  kOptionCount,
};

// One row of the option table. The names and the hint are views, so they must refer to storage
// that outlives the table, as string literals do; the help is owned because some texts are built
// at run time.
struct OptionDef {
  std::string_view short_name;  // one byte, or empty
  std::string_view long_name;   // empty for -Z
  std::string_view hint;        // non-empty exactly when the option takes a value
  std::string help;             // lines separated by '\n'
  bool hidden = false;

  // scan relies on this to decide whether an option consumes text, so giving a flag a hint would
  // make it swallow the next argument.
  bool takes_value() const { return !hint.empty(); }
  // The name used in the "given more than once" message.
  std::string_view display_name() const { return long_name.empty() ? short_name : long_name; }
};

std::string time_variables_help(bool ensure) {
  std::string names;
  names += '`';
  names += env_names::kUnitTime;
  names += "`, `";
  names += env_names::kIntegrationTime;
  names += "` and\n`";
  names += env_names::kDocTime;
  names += "` environment variables.\n";
  if (!ensure) {
    return "Show execution time of each test.\n"
           "\n"
           "Threshold values for colorized output can be configured via\n" +
           names +
           "\n"
           "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
           "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
           "is 0.5 seconds, and the critical time is 2 seconds.\n"
           "\n"
           "Not available for --format=terse";
  }
  return "Treat excess of the test execution time limit as error.\n"
         "\n"
         "Threshold values for this option can be configured via\n" +
         names +
         "\n"
         "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
         "\n"
         "`CRITICAL_TIME` here means the limit that should not be exceeded by test.";
}

std::vector<OptionDef> make_options() {
  // Each row is assigned by its Opt index, so a new option needs both an enumerator and a line
  // here; without the line its row would have no names, and find_short and find_long would skip
  // it.
  std::vector<OptionDef> o(kOptionCount);
  o[kIncludeIgnored] = {"", "include-ignored", "", "Run ignored and not ignored tests"};
  o[kIgnored] = {"", "ignored", "", "Run only ignored tests"};
  o[kForceRunInProcess] = {"", "force-run-in-process", "",
                           "Forces tests to run in-process when failures abort the process"};
  o[kExcludeShouldPanic] = {"", "exclude-should-panic", "", "Excludes tests marked as should_panic"};
  o[kTest] = {"", "test", "", "Run tests and not benchmarks"};
  o[kBench] = {"", "bench", "", "Run benchmarks instead of tests"};
  o[kList] = {"", "list", "", "List all tests and benchmarks"};
  o[kFailFast] = {"", "fail-fast", "", "Don't start new tests after the first failure"};
  o[kHelp] = {"h", "help", "", "Display this message"};
  o[kLogfile] = {"", "logfile", "PATH", "Write logs to the specified file (deprecated)"};
  o[kNoCapture] = {"", "no-capture", "",
                   "don't capture stdout/stderr of each task, allow printing directly"};
  o[kTestThreads] = {"", "test-threads", "n_threads",
                     "Number of threads used for running tests in parallel"};
  o[kSkip] = {"", "skip", "FILTER",
              "Skip tests whose names contain FILTER (this flag can be used multiple times)"};
  o[kQuiet] = {"q", "quiet", "",
               "Display one character per test instead of one line. Alias to --format=terse"};
  o[kExact] = {"", "exact", "", "Exactly match filters rather than by substring"};
  o[kColor] = {"", "color", "auto|always|never",
               "Configure coloring of output:\n"
               "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
               "always = always colorize output;\n"
               "never  = never colorize output;\n"};
  o[kFormat] = {"", "format", "pretty|terse|json|junit",
                "Configure formatting of output:\n"
                "pretty = Print verbose output;\n"
                "terse  = Display one character per test;\n"
                "json   = Output a json document;\n"
                "junit  = Output a JUnit document"};
  o[kShowOutput] = {"", "show-output", "", "Show captured stdout of successful tests"};
  // The only row without a long name. It can still be typed as --Z, because scan looks up one-byte
  // names as short options.
  o[kZ] = {"Z", "", kUnstableOptions,
           "Enable development-only flags:\n"
           "unstable-options = Allow use of experimental features"};
  o[kReportTime] = {"", "report-time", "", time_variables_help(false)};
  o[kEnsureTime] = {"", "ensure-time", "", time_variables_help(true)};
  o[kShuffle] = {"", "shuffle", "", "Run tests in random order"};
  o[kShuffleSeed] = {"", "shuffle-seed", "SEED",
                     "Run tests in random order; seed the random number generator with SEED"};
  o[kNoCaptureHidden] = {"", "nocapture", "", "", true};
  return o;
}

const std::vector<OptionDef>& options() {
  static const std::vector<OptionDef> table = make_options();
  return table;
}

// How a function becomes a test, in this suite's registration notation.
struct AttributeEntry {
  std::string_view notation;
  std::string_view description;
};
constexpr std::array<AttributeEntry, 4> kAttributeEntries{{
    {R"(TestCase{.name = "name", .body = f})",
     "Marks the function f as a test called name, once the record is in the registry "
     "table handed to run_registered_tests"},
    {"(benchmarks)",
     "TestCase has no benchmark marker: every registered case is a test, so --bench "
     "runs no benchmark and reports each selected test as ignored unless --test is also "
     "given"},
    {".expected_failure = ExpectedFailure::expected()",
     R"(Marks a test that passes only if its body raises a failure; )"
     R"(ExpectedFailure::with_message("text") also requires "text" in the failure's message)"},
    {".ignored = true",
     R"(Marks the test as ignored: it runs only with --ignored or --include-ignored; )"
     R"(.has_ignore_reason = true and .ignore_reason = "why" give the reason reported for it)"},
}};

constexpr std::string_view kExplanation =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Word-wraps `text` into rows of at most kDescriptionWidth bytes; every line of
// the text starts a new row and lines without words give none.
std::vector<std::string> wrap(std::string_view text) {
  std::vector<std::string> rows;
  // Removes outer blank lines and spaces. Inside the text, words are rejoined with one space, so
  // alignment made with several spaces is not kept.
  text = trim(text);
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    std::string row;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      std::size_t end = i;
      while (end < line.size() && !is_space(line[end])) ++end;
      if (end == i) break;
      const std::string_view word = line.substr(i, end - i);
      // The extra 1 counts the joining space. With 48 bytes in the row, a 5-byte word fits exactly
      // (48 + 1 + 5 = 54) and a 6-byte one opens a new row. An overlong word keeps its own row,
      // uncut.
      if (row.empty()) {
        row = word;
      } else if (row.size() + 1 + word.size() <= kDescriptionWidth) {
        row += ' ';
        row += word;
      } else {
        rows.push_back(std::move(row));
        row = word;
      }
      i = end;
    }
    if (!row.empty()) rows.push_back(std::move(row));
    // This was the last line; going on would compute npos + 1, which is 0, and loop forever on the
    // same text.
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return rows;
}

// One usage block: the left part, padded to the description column (or ended
// by a line break when it is too wide), then the wrapped description.
void append_block(std::string& out, std::string left, std::string_view description) {
  // "    -h, --help " is 15 bytes and gets 9 spaces; "        --include-ignored " is 26, so its
  // description starts on the next line.
  if (left.size() < kDescriptionColumn) {
    left.append(kDescriptionColumn - left.size(), ' ');
  } else {
    left += '\n';
    left.append(kDescriptionColumn, ' ');
  }
  out += left;
  bool first = true;
  for (const std::string& row : wrap(description)) {
    if (!first) {
      out += '\n';
      out.append(kDescriptionColumn, ' ');
    }
    out += row;
    first = false;
  }
  out += '\n';
}

std::string dev_flag_message(std::string_view flag) {
  std::string m = "The \"";
  m += flag;
  m += "\" flag is only accepted on the ";
  m += kDevelopmentBuild;
  m += " with -Z unstable-options";
  return m;
}

// Everything the scan collects: one entry per occurrence of each option (the
// value, or empty for a flag) and the free arguments in order.
struct Scanned {
  // Indexed by Opt. A flag adds an empty string for each occurrence, so the list's length tells
  // how often an option was given.
  std::array<std::vector<std::string>, kOptionCount> given;
  std::vector<std::string> free;

  bool has(Opt o) const { return !given[o].empty(); }
  // The first value, or null when the option was not given. After a successful scan it is the only
  // one, except for --skip. The pointer is into `given` and lasts only while that list is
  // unchanged.
  const std::string* value(Opt o) const { return given[o].empty() ? nullptr : &given[o].front(); }
};

std::optional<Opt> find_short(std::string_view name) {
  const auto& opts = options();
  for (std::size_t i = 0; i < opts.size(); ++i) {
    if (!opts[i].short_name.empty() && opts[i].short_name == name) return static_cast<Opt>(i);
  }
  return std::nullopt;
}

// The emptiness test matters for input such as "--=x", whose name is empty: without it that would
// match -Z, which has no long name.
std::optional<Opt> find_long(std::string_view name) {
  const auto& opts = options();
  for (std::size_t i = 0; i < opts.size(); ++i) {
    if (!opts[i].long_name.empty() && opts[i].long_name == name) return static_cast<Opt>(i);
  }
  return std::nullopt;
}

// Byte length of the UTF-8 character that starts at `s[pos]`, so that an
// unknown non-ASCII short option is reported whole.
std::size_t char_length(std::string_view s, std::size_t pos) {
  // The lead byte states the length: 0xC3 announces 2 bytes, 0xE2 announces 3 and 0xF0 announces
  // 4. ASCII, stray continuation bytes and values from 0xF8 up count as 1.
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t n = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = lead < 0xF0 ? 3 : 1;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  // Takes only continuation bytes that are really there, so a truncated character never reaches
  // past the end of the string or into the next character.
  std::size_t len = 1;
  while (len < n && pos + len < s.size() &&
         (static_cast<unsigned char>(s[pos + len]) & 0xC0) == 0x80) {
    ++len;
  }
  return len;
}

std::string quoted_name_message(std::string_view before, std::string_view name,
                                std::string_view after) {
  std::string m(before);
  m += name;
  m += after;
  return m;
}

// Sorts the arguments into `out` from left to right and stops at the first error, leaving `out`
// partly filled. It checks only names, the presence of values and repetition; what the values mean
// is left to build_config.
std::optional<ParseError> scan(const std::vector<std::string>& args, Scanned& out) {
  const auto& opts = options();
  // args[0] is the program path. With an empty list the loop below never runs.
  std::size_t next = 1;
  // Takes the value of `opt` from `inline_value` or the next argument.
  auto take_value = [&](Opt opt, std::string_view typed,
                        std::optional<std::string> inline_value) -> std::optional<ParseError> {
    // Text attached to the option wins, even if empty: "--logfile=" gives an empty path. Otherwise
    // the next argument is consumed whatever it looks like, so "--logfile --list" takes "--list"
    // as the path and doesn't set the list option.
    if (inline_value) {
      out.given[opt].push_back(std::move(*inline_value));
    } else if (next < args.size()) {
      out.given[opt].push_back(args[next++]);
    } else {
      return ParseError{quoted_name_message("Argument to option '", typed, "' missing")};
    }
    return std::nullopt;
  };

  while (next < args.size()) {
    const std::string& arg = args[next++];
    // Everything after "--" is a free argument, even when it starts with a dash. With "--" last,
    // the inserted range is empty.
    if (arg == "--") {
      out.free.insert(out.free.end(), args.begin() + static_cast<std::ptrdiff_t>(next),
                      args.end());
      break;
    }
    // A lone "-" and an empty argument are free arguments too; the size test also guards the
    // access to arg[1] below.
    if (arg.size() < 2 || arg[0] != '-') {
      out.free.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      const std::string_view body = std::string_view(arg).substr(2);
      // Splits at the first '=', so "--skip=a=b" has the name skip and the value "a=b". Without
      // '=', substr(0, npos) takes the whole body as the name.
      const std::size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      std::optional<std::string> inline_value;
      if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
      // A one-byte name after two dashes is looked up as a short option, so --h equals -h.
      const std::optional<Opt> opt = name.size() == 1 ? find_short(name) : find_long(name);
      if (!opt) return ParseError{quoted_name_message("Unrecognized option: '", name, "'")};
      if (opts[*opt].takes_value()) {
        if (auto err = take_value(*opt, name, std::move(inline_value))) return err;
      } else if (inline_value) {
        return ParseError{
            quoted_name_message("Option '", name, "' does not take an argument")};
      } else {
        out.given[*opt].emplace_back();
      }
      continue;
    }
    // A cluster of short options.
    std::size_t pos = 1;
    // Walks the cluster one character at a time. An option that takes a value ends it and claims
    // the rest: "-qZunstable-options" sets q and gives Z the value "unstable-options", while "-qZ"
    // makes Z use the next argument. An '=' is not special here and becomes part of the value.
    while (pos < arg.size()) {
      const std::size_t len = char_length(arg, pos);
      const std::string_view name = std::string_view(arg).substr(pos, len);
      pos += len;
      const std::optional<Opt> opt = find_short(name);
      if (!opt) return ParseError{quoted_name_message("Unrecognized option: '", name, "'")};
      if (opts[*opt].takes_value()) {
        std::optional<std::string> rest;
        if (pos < arg.size()) rest = arg.substr(pos);
        if (auto err = take_value(*opt, name, std::move(rest))) return err;
        break;
      }
      out.given[*opt].emplace_back();
    }
  }

  // Runs after the whole scan, in Opt order: for "--list --list --test --test" the error names
  // test, because kTest comes first. --no-capture and --nocapture have separate lists, so one of
  // each is accepted.
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (i != kSkip && out.given[i].size() > 1) {
      return ParseError{
          quoted_name_message("Option '", opts[i].display_name(), "' given more than once")};
    }
  }
  return std::nullopt;
}

FatalConfigError fatal(std::string message, std::source_location where) {
  return FatalConfigError{std::move(message), where};
}

std::chrono::nanoseconds saturating_millis(std::uint64_t ms) {
  // A limit too large to represent is one that is never reached.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Compares before multiplying to avoid overflow: 9223372036854 ms is the largest value converted
  // exactly, and 9223372036855 already becomes the maximum.
  if (ms > kMax / 1'000'000) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1'000'000));
}

// Reads one time variable into `limits`; an unset variable keeps the default.
std::optional<FatalConfigError> read_time_variable(const EnvLookup& env, std::string_view variable,
                                                   TimeLimits& limits) {
  const platform::EnvValue v = env(variable);
  if (!v.present()) return std::nullopt;
  const std::string& value = v.value;
  // For "500,2000" the parts are "500" and "2000", giving a warn limit of 500 ms and a critical
  // limit of 2000 ms. Only the first comma splits, so "1,2,3" fails on the part "2,3".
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
  // Equal limits are allowed. `limits` is written only after this last check, so an error leaves
  // it untouched.
  if (millis[0] > millis[1]) {
    return fatal("Test execution warn time should be less or equal to the critical time",
                 std::source_location::current());
  }
  limits = TimeLimits{saturating_millis(millis[0]), saturating_millis(millis[1])};
  return std::nullopt;
}

// Turns a scanned command line into settings, in numbered steps whose order decides which error is
// reported when several apply. Step 1 must come first, since `enabled` gates later ones. Options
// are assumed to have been given at most once, apart from --skip.
ParseResult build_config(const Scanned& s, const EnvLookup& env) {
  RunConfig c;

  // 1. The development options.
  bool enabled = false;
  if (const std::string* z = s.value(kZ)) {
    // The variable only has to be present; its value isn't looked at. This is checked before the
    // option's own value, so a wrong value without the variable gives the first message.
    if (!env(env_names::kAllowUnstable).present()) {
      return ParseError{"the option `Z` is only accepted on the " + std::string(kDevelopmentBuild)};
    }
    if (*z != kUnstableOptions) return ParseError{"Unrecognized option to `Z`"};
    enabled = true;
  }

  // 2. Development-only flags.
  if (!enabled) {
    for (Opt o : {kForceRunInProcess, kExcludeShouldPanic, kFailFast}) {
      if (s.has(o)) return ParseError{dev_flag_message(options()[o].long_name)};
    }
  }

  // 3. Timing.
  if (!enabled) {
    for (Opt o : {kReportTime, kEnsureTime}) {
      if (s.has(o)) return ParseError{dev_flag_message(options()[o].long_name)};
    }
  }
  // --ensure-time alone also turns timing on. The time variables are read only in this branch, so
  // a malformed one goes unnoticed when neither option is given.
  if (s.has(kReportTime) || s.has(kEnsureTime)) {
    TimingOptions t;
    t.fail_on_excess = s.has(kEnsureTime);
    if (auto e = read_time_variable(env, env_names::kUnitTime, t.unit)) return *e;
    if (auto e = read_time_variable(env, env_names::kIntegrationTime, t.integration)) return *e;
    if (auto e = read_time_variable(env, env_names::kDocTime, t.doc)) return *e;
    c.time_options = t;
  }

  // 4. Shuffle.
  if (!enabled && s.has(kShuffle)) return ParseError{dev_flag_message("shuffle")};
  c.shuffle = s.has(kShuffle);
  // The environment can turn shuffling on but cannot cancel --shuffle, and it is consulted only
  // with the unstable options enabled.
  if (enabled && !c.shuffle) {
    const platform::EnvValue v = env(env_names::kShuffle);
    c.shuffle = v.present() && v.value != "0";
  }

  // 5. Shuffle seed.
  if (const std::string* seed = s.value(kShuffleSeed)) {
    if (!enabled) {
      return ParseError{"The \"shuffle-seed\" option is only accepted on the " +
                        std::string(kDevelopmentBuild) + " with -Z unstable-options"};
    }
    auto parsed = parse_unsigned(*seed);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
      return ParseError{"argument for --shuffle-seed must be a number (error: " + *reason + ")"};
    }
    c.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (enabled) {
    const platform::EnvValue v = env(env_names::kShuffleSeed);
    if (v.present()) {
      auto parsed = parse_unsigned(v.value);
      if (!std::holds_alternative<std::uint64_t>(parsed)) {
        return fatal(std::string(env_names::kShuffleSeed) + " is `" + v.value +
                         "`, should be a number.",
                     std::source_location::current());
      }
      c.shuffle_seed = std::get<std::uint64_t>(parsed);
    }
  }

  // 6. The log file is created by the run loop.
  if (const std::string* path = s.value(kLogfile)) c.logfile = *path;

  // 7. Ignored policy.
  if (s.has(kIncludeIgnored) && s.has(kIgnored)) {
    return ParseError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (s.has(kIncludeIgnored)) {
    c.ignored = IgnoredPolicy::Include;
  } else if (s.has(kIgnored)) {
    c.ignored = IgnoredPolicy::Only;
  }

  // 8. Filters.
  c.filters = s.free;

  // 9. Capture.
  if (s.has(kNoCapture) || s.has(kNoCaptureHidden)) {
    c.no_capture = true;
  } else {
    const platform::EnvValue v = env(env_names::kNoCapture);
    c.no_capture = v.present() && v.value != "0";
  }

  // 10. Thread count.
  if (const std::string* threads = s.value(kTestThreads)) {
    auto parsed = parse_unsigned(*threads);
    if (const auto* n = std::get_if<std::uint64_t>(&parsed)) {
      // Matters where size_t is narrower than 64 bits: 4294967296 would become 0 when cast to 32
      // bits. Replacing the parsed number with a message sends it through the error path below.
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
  }

  // 11. Colour.
  if (const std::string* color = s.value(kColor)) {
    if (*color == "auto") {
      c.color = ColorChoice::Auto;
    } else if (*color == "always") {
      c.color = ColorChoice::Always;
    } else if (*color == "never") {
      c.color = ColorChoice::Never;
    } else {
      return ParseError{"argument for --color must be auto, always, or never (was " + *color + ")"};
    }
  }

  // 12. Format.
  if (const std::string* format = s.value(kFormat)) {
    if (*format == "pretty") {
      c.format = ReportFormat::Pretty;
    } else if (*format == "terse") {
      c.format = ReportFormat::Terse;
    } else if (*format == "json" || *format == "junit") {
      if (!enabled) {
        return ParseError{"The \"" + *format + "\" format is only accepted on the " +
                          std::string(kDevelopmentBuild) + " with -Z unstable-options"};
      }
      c.format = *format == "json" ? ReportFormat::Json : ReportFormat::Junit;
    } else {
      return ParseError{"argument for --format must be pretty, terse, json or junit (was " +
                        *format + ")"};
    }
  } else {
    c.format = s.has(kQuiet) ? ReportFormat::Terse : ReportFormat::Pretty;
  }

  // 13. The remaining plain settings.
  c.show_output = s.has(kShowOutput);
  c.list = s.has(kList);
  c.exact = s.has(kExact);
  c.skip = s.given[kSkip];
  c.bench_benchmarks = s.has(kBench);
  // Neither option, or just --test: tests only. --bench alone: benchmarks only. Both: tests and
  // benchmarks.
  c.run_tests = !s.has(kBench) || s.has(kTest);
  // This and the next two can be true only with the unstable options enabled, because step 2 has
  // already rejected the flags otherwise.
  c.fail_fast = s.has(kFailFast);
  c.force_run_in_process = s.has(kForceRunInProcess);
  c.exclude_should_panic = s.has(kExcludeShouldPanic);
  return c;
}

}  // namespace

// Wraps platform::get_env in the lookup type that the parser takes, which lets a caller substitute
// its own source of variables.
EnvLookup process_env() {
  return [](std::string_view name) { return platform::get_env(name); };
}

TimeLimits TimingOptions::limits_for(TestKind kind) const {
  // Without a default label, compilers can warn about an enumerator left out here. Unspecified
  // leaves the switch and gets the fixed 60 and 120 seconds, whatever the variables say.
  switch (kind) {
    case TestKind::Unit:
      return unit;
    case TestKind::Integration:
      return integration;
    case TestKind::Doc:
      return doc;
    case TestKind::Unspecified:
      break;
  }
  return TimeLimits{std::chrono::seconds(60), std::chrono::seconds(120)};
}

// Accepts decimal digits with one optional leading '+'; a sign alone, a minus or any blank is an
// invalid digit. Returns the number, or the text of the error.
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
    // Tests value * 10 + digit <= kMax without computing it. For 1844674407370955161 followed by 5
    // the bound is 1844674407370955161, so the number passes as the maximum; followed by 6 the
    // bound drops by one and it is refused.
    if (value > (kMax - digit) / 10) return std::string("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

std::string usage_text(std::string_view program) {
  std::string out = "Usage: ";
  out += program;
  out += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionDef& o : options()) {
    if (o.hidden) continue;
    std::string left = "    ";
    if (!o.short_name.empty()) {
      left += '-';
      left += o.short_name;
      left += o.long_name.empty() ? " " : ", ";
    } else {
      left += "    ";
    }
    if (!o.long_name.empty()) {
      left += "--";
      left += o.long_name;
      left += ' ';
    }
    left += o.hint;
    append_block(out, std::move(left), o.help);
  }
  out += "\n\n";
  out += kExplanation;
  out += "\nTest Attributes:\n\n";
  for (const AttributeEntry& e : kAttributeEntries) {
    append_block(out, "    " + std::string(e.notation), e.description);
  }
  return out;
}

// Runs scan first, so a malformed command line is an error even with --help. Help is then returned
// before build_config, so a bad value such as "--format=x" doesn't prevent it, and the environment
// isn't read.
ParseResult parse_command_line(const std::vector<std::string>& args, const EnvLookup& env,
                               std::string* help_out) {
  Scanned scanned;
  if (auto err = scan(args, scanned)) return *err;
  if (scanned.has(kHelp)) {
    if (help_out != nullptr) *help_out = usage_text(args.empty() ? "..." : args.front());
    return HelpShown{};
  }
  return build_config(scanned, env);
}

}  // namespace runner
