/*
 * Checks how a command line and a set of environment variables become a run configuration, a help
 * request, an argument error or a fatal error, and also checks the usage text, the number reader
 * and the time limits. The parser tests are tables: a row gives arguments and variables, the
 * parser runs against an in-memory environment, and the outcome is compared with the row. The
 * comparison and printing functions come first, in the same namespace as the configuration types,
 * because the test macros find them through argument-dependent lookup. The in-memory environment
 * also logs each name it is asked for, which lets one test pin down which variables are read and
 * in what order.
 */
#include "runner/cli/config.h"
#include "runner/cli/usage.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace runner {

// Field-by-field comparison, so that a table row states the whole configuration.
bool operator==(const TimeLimits& a, const TimeLimits& b) {
  // The two sides may have been built from different chrono units. Comparison is by length of
  // time, so limits written as 60 seconds equal limits written as 60000 milliseconds.
  return a.warn == b.warn && a.critical == b.critical;
}
// Must stay outside the unnamed namespace below: the optional time_options in RunConfig is
// compared through this operator from inside the standard library, where only argument-dependent
// lookup can find it.
bool operator==(const TimingOptions& a, const TimingOptions& b) {
  return a.fail_on_excess == b.fail_on_excess && a.unit == b.unit &&
         a.integration == b.integration && a.doc == b.doc;
}
// A field left out here would let a wrong parse pass unnoticed, so a new RunConfig field needs a
// term here and an entry in PrintTo. The format is compared as the handle itself, not by name, so
// the tables rely on find_report_format giving equal handles for equal names.
bool operator==(const RunConfig& a, const RunConfig& b) {
  return a.list == b.list && a.filters == b.filters && a.exact == b.exact && a.skip == b.skip &&
         a.ignored == b.ignored && a.exclude_should_panic == b.exclude_should_panic &&
         a.run_tests == b.run_tests && a.fail_fast == b.fail_fast && a.no_capture == b.no_capture &&
         a.show_output == b.show_output && a.color == b.color && a.format == b.format &&
         a.test_threads == b.test_threads && a.shuffle == b.shuffle &&
         a.shuffle_seed == b.shuffle_seed && a.logfile == b.logfile &&
         a.time_options == b.time_options;
}

// GoogleTest calls this by name when a comparison of two configurations fails; without it the
// report would fall back to a dump of raw bytes. It follows c.format without a null check, so a
// configuration passed here must have a format, as a default-built one does. Optional fields that
// are unset print as "-".
void PrintTo(const RunConfig& c, std::ostream* os) {
  // Quotes each item so that empty strings and strings with spaces stay visible: filters "a" and
  // "b c" print as ["a" "b c" ].
  auto list = [&](const std::vector<std::string>& v) {
    *os << "[";
    // The space is written after each item, including the last, which is harmless in a failure
    // message.
    for (const std::string& s : v) *os << "\"" << s << "\" ";
    *os << "]";
  };
  *os << "{list=" << c.list << " filters=";
  list(c.filters);
  *os << " exact=" << c.exact << " skip=";
  list(c.skip);
  *os << " ignored=" << static_cast<int>(c.ignored)
      << " exclude_should_panic=" << c.exclude_should_panic << " run_tests=" << c.run_tests
      << " fail_fast=" << c.fail_fast << " no_capture=" << c.no_capture
      << " show_output=" << c.show_output << " color=" << static_cast<int>(c.color)
      << " format=" << c.format->name
      << " threads=" << (c.test_threads ? std::to_string(*c.test_threads) : "-")
      << " shuffle=" << c.shuffle
      << " seed=" << (c.shuffle_seed ? std::to_string(*c.shuffle_seed) : "-")
      << " logfile=" << c.logfile.value_or("-") << " timing=";
  // Unset timing and timing with default limits are different results, so the first prints "-" and
  // the second prints its full contents.
  if (c.time_options) {
    const TimingOptions& t = *c.time_options;
    *os << "{fail_on_excess=" << t.fail_on_excess;
    // Prints unit, integration and doc in that fixed order as warn/critical. The numbers are raw
    // tick counts in whatever unit the field stores, so they need not look like the milliseconds
    // written in a row.
    for (const TimeLimits* l : {&t.unit, &t.integration, &t.doc}) {
      *os << " " << l->warn.count() << "/" << l->critical.count();
    }
    *os << "}";
  } else {
    *os << "-";
  }
  *os << "}";
}

namespace {

using Env = std::map<std::string, platform::EnvValue>;

// Builds a variable that is set but whose value is not text. The tables use it to show that such a
// value is treated like an absent one.
platform::EnvValue not_unicode() {
  platform::EnvValue v;
  v.state = platform::EnvValue::State::NotUnicode;
  return v;
}

// Presence is what opens the gate, not the value: rows below also pass with "0" and with an empty
// string, while a value that is not text leaves it closed. The variable alone is not enough
// either, since development options also need -Z unstable-options on the command line.
const Env kGate = {{"SUITE_ALLOW_UNSTABLE", platform::EnvValue::of("1")}};

// Takes the map by value and adds the gate to that copy. Map insertion keeps existing keys, so a
// row that sets SUITE_ALLOW_UNSTABLE itself would keep its own value.
Env with_gate(Env env) {
  env.insert(kGate.begin(), kGate.end());
  return env;
}

// A lookup over a table that records the names asked for.
struct FakeEnv {
  Env vars;
  // Names in the order they were asked for, repeats included, so a second read of the same
  // variable shows up as a second entry.
  std::vector<std::string> reads;

  // The returned function holds a pointer to this object. The FakeEnv must therefore outlive it
  // and must not be moved or copied in the expectation that the function follows.
  EnvLookup lookup() {
    return [this](std::string_view name) {
      // Recorded before the search, so that a lookup of an unset variable counts as a read too.
      reads.emplace_back(name);
      // The map is keyed by std::string with the default ordering, which cannot search by
      // string_view, hence the temporary key.
      auto it = vars.find(std::string(name));
      return it == vars.end() ? platform::EnvValue::absent() : it->second;
    };
  }
};

// Puts "prog" in front as the program path, so rows list just the arguments that follow it, and
// the usage text then names "prog". The environment object is local, so its log of reads is lost
// on return; a test that needs the log has to call parse_command_line itself. The help pointer may
// be left null by tests that do not look at the help text.
ParseResult parse(std::vector<std::string> args, const Env& env = {}, std::string* help = nullptr) {
  args.insert(args.begin(), "prog");
  FakeEnv fake{env, {}};
  return parse_command_line(args, fake.lookup(), help);
}

// What a parse gave when it is `T` (a request or a failure), else nullptr.
template <typename T>
const T* gave(const ParseResult& r) {
  // The side to search is picked at compile time: a T that can form a CommandLineRequest is looked
  // for in the value, any other T in the error. A run-time branch would not compile, because
  // std::get_if rejects a type that is not among the variant's alternatives. The pointer returned
  // points into r, so it is valid only while r lives.
  if constexpr (std::is_constructible_v<CommandLineRequest, T>) {
    return r ? std::get_if<T>(&r.value()) : nullptr;
  } else {
    // A successful parse gives nullptr here, so asking for a ParseError on success is a plain "no"
    // rather than an access to an error that does not exist.
    return r ? nullptr : std::get_if<T>(&r.error());
  }
}

// Names the outcome in words for failure messages. The ErrorMessages test also compares this text
// directly, so the "error: " prefix is part of what it expects.
std::string describe(const ParseResult& r) {
  if (gave<RunConfig>(r) != nullptr) return "a configuration";
  if (gave<HelpShown>(r) != nullptr) return "help";
  if (const auto* e = gave<ParseError>(r)) return "error: " + e->message;
  // Reached only after the three other outcomes have been ruled out, so the pointer is used
  // unchecked. A new kind of request or failure needs its own test above this line, or this would
  // follow a null pointer.
  return "fatal: " + gave<FatalConfigError>(r)->message;
}

// Sets just the flag and leaves the limits at their defaults, which is what --report-time (false)
// and --ensure-time (true) give when no time variable is set.
TimingOptions timing(bool fail_on_excess) {
  TimingOptions t;
  t.fail_on_excess = fail_on_excess;
  return t;
}

using std::chrono::milliseconds;

// Each row pairs arguments and variables with the complete configuration they must produce, so a
// row also proves that fields it does not mention kept their defaults.
TEST(ParseCommandLine, ValidArgumentLists) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    RunConfig expected;
  };
  // Starts from a default configuration and applies the row's changes. For example, the row for
  // --bench changes run_tests to false and thereby states that nothing else moved.
  auto cfg = [](auto&& edit) {
    RunConfig c;
    edit(c);
    return c;
  };
  const std::string zu = "unstable-options";
  const Case cases[] = {
      {{}, {}, RunConfig{}},
      {{"scan", "-", "x"}, {}, cfg([](RunConfig& c) {
         // A lone "-" is an ordinary filter, not an option with a missing letter.
         c.filters = {"scan", "-", "x"};
       })},
      {{"a", "--list", "b"}, {}, cfg([](RunConfig& c) {
         // Options and filters may be mixed in any order; the filters keep their relative order
         // once "--list" is taken out.
         c.filters = {"a", "b"};
         c.list = true;
       })},
      // "--" ends option scanning and is dropped.
      {{"--", "--list", "-q", "--"}, {}, cfg([](RunConfig& c) {
         // Only the first "--" is special. After it "--list" and "-q" are filters, and so is the
         // second "--".
         c.filters = {"--list", "-q", "--"};
       })},
      {{"x", "--", "--help"}, {}, cfg([](RunConfig& c) {
         c.filters = {"x", "--help"};
       })},
      // A value is the next argument whatever it looks like.
      {{"--skip", "--", "--skip=b", "--skip", "-q"}, {}, cfg([](RunConfig& c) {
         // Traced: the first --skip takes "--", which therefore does not end the scan; "--skip=b"
         // adds "b"; the last --skip takes "-q", so the format stays at its default. Repeating
         // --skip collects values instead of being an error.
         c.skip = {"--", "b", "-q"};
       })},
      {{"--logfile", "--list"}, {}, cfg([](RunConfig& c) { c.logfile = "--list"; })},
      {{"--logfile=out.txt"}, {}, cfg([](RunConfig& c) { c.logfile = "out.txt"; })},
      {{"--logfile="}, {}, cfg([](RunConfig& c) { c.logfile = ""; })},
      {{"-q"}, {}, cfg([](RunConfig& c) { c.format = find_report_format("terse"); })},
      {{"--q"}, {}, cfg([](RunConfig& c) { c.format = find_report_format("terse"); })},
      {{"--quiet"}, {}, cfg([](RunConfig& c) { c.format = find_report_format("terse"); })},
      {{"-q", "--format", "pretty"}, {}, RunConfig{}},
      {{"--format=terse"}, {}, cfg([](RunConfig& c) { c.format = find_report_format("terse"); })},
      {{"--test-threads=+2"}, {}, cfg([](RunConfig& c) { c.test_threads = 2; })},
      {{"--test-threads", "16"}, {}, cfg([](RunConfig& c) { c.test_threads = 16; })},
      {{"--color", "auto"}, {}, RunConfig{}},
      {{"--color", "always"}, {}, cfg([](RunConfig& c) { c.color = ColorChoice::Always; })},
      {{"--color=never"}, {}, cfg([](RunConfig& c) { c.color = ColorChoice::Never; })},
      {{"--bench"}, {}, cfg([](RunConfig& c) { c.run_tests = false; })},
      {{"--bench", "--test"}, {}, RunConfig{}},
      {{"--test"}, {}, RunConfig{}},
      {{"--no-capture"}, {}, cfg([](RunConfig& c) { c.no_capture = true; })},
      {{"--nocapture"}, {}, cfg([](RunConfig& c) { c.no_capture = true; })},
      {{"--no-capture", "--nocapture"}, {}, cfg([](RunConfig& c) { c.no_capture = true; })},
      {{"--show-output", "--exact", "--list"}, {}, cfg([](RunConfig& c) {
         c.show_output = true;
         c.exact = true;
         c.list = true;
       })},
      {{"--include-ignored"}, {}, cfg([](RunConfig& c) { c.ignored = IgnoredPolicy::Include; })},
      {{"--ignored"}, {}, cfg([](RunConfig& c) { c.ignored = IgnoredPolicy::Only; })},
      // The development options, behind the gate.
      {{"-Z", zu, "--fail-fast", "--force-run-in-process", "--exclude-should-panic"},
       kGate,
       cfg([](RunConfig& c) {
         // The row also passes --force-run-in-process, which is accepted but leaves no mark in the
         // configuration, so only the other two flags appear here.
         c.fail_fast = true;
         c.exclude_should_panic = true;
       })},
      {{"-Zunstable-options", "--shuffle"}, kGate, cfg([](RunConfig& c) { c.shuffle = true; })},
      {{"-qZunstable-options", "--shuffle"}, kGate, cfg([](RunConfig& c) {
         // In a group of short options, the first one that takes a value claims the rest of the
         // argument: "-qZunstable-options" is -q followed by -Z with the value "unstable-options".
         c.format = find_report_format("terse");
         c.shuffle = true;
       })},
      {{"--Z=unstable-options", "--format", "json"}, kGate, cfg([](RunConfig& c) {
         c.format = find_report_format("json");
       })},
      {{"--Z", zu, "-q", "--format=junit"}, kGate, cfg([](RunConfig& c) {
         // An explicit --format beats -q, here even though both are given. The row with "-q" and
         // "--format pretty" shows the same by ending up at the default.
         c.format = find_report_format("junit");
       })},
      {{"-Z", zu}, {{"SUITE_ALLOW_UNSTABLE", platform::EnvValue::of("0")}}, RunConfig{}},
      {{"-Z", zu}, {{"SUITE_ALLOW_UNSTABLE", platform::EnvValue::of("")}}, RunConfig{}},
      {{"-Z", zu, "--shuffle-seed", "+7"}, kGate, cfg([](RunConfig& c) { c.shuffle_seed = 7; })},
      {{"-Z", zu, "--shuffle-seed=18446744073709551615"}, kGate, cfg([](RunConfig& c) {
         // The largest 64-bit value is still accepted; one more, 18446744073709551616, is an error
         // row in the next test.
         c.shuffle_seed = std::numeric_limits<std::uint64_t>::max();
       })},
      {{"-Z", zu, "--report-time"}, kGate, cfg([](RunConfig& c) {
         c.time_options = timing(false);
       })},
      {{"-Z", zu, "--ensure-time"}, kGate, cfg([](RunConfig& c) {
         c.time_options = timing(true);
       })},
      {{"-Z", zu, "--report-time", "--ensure-time"}, kGate, cfg([](RunConfig& c) {
         // With both options given, the stricter one decides: timing is on and an excess counts as
         // a failure.
         c.time_options = timing(true);
       })},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets make empty arguments and argument boundaries visible, as in " [--logfile=]
    // [x]".
    for (const std::string& a : c.args) joined += " [" + a + "]";
    const ParseResult r = parse(c.args, c.env);
    // Has to be an ASSERT, because the next line follows the pointer. The price is that the first
    // row that fails to parse ends the test and hides the rows after it.
    ASSERT_NE(gave<RunConfig>(r), nullptr) << joined << " gave " << describe(r);
    EXPECT_EQ(*gave<RunConfig>(r), c.expected) << joined;
  }
}

// Fixes both the wording of each error and which error is reported when several apply. The parser
// works in stages: the scan finishes first, so an unknown option or a missing value beats a
// repeat. That is why "--list --list --bogus" reports 'bogus'. Repeats are then named in
// registration order rather than command-line order: with --show-output and --list both doubled,
// 'list' is the one reported.
TEST(ParseCommandLine, ErrorMessages) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    // Written without the "error: " prefix, which the loop adds before comparing.
    std::string message;
  };
  // After the scan and the repeat check, the order is: the gate for -Z, then the value of -Z, then
  // the development flags in a fixed order of their own, then the seed, the --ignored conflict,
  // --test-threads, --color and --format. So "--shuffle --report-time --fail-fast" without the
  // gate names fail-fast, and "--shuffle-seed abc" without it is refused before "abc" is examined
  // as a number.
  const std::string zu = "unstable-options";
  // For short options the message names one whole character, not one byte. In "-q\xe2\x82" the two
  // bytes begin a valid sequence that is cut off, so both are reported together. In
  // "-\xed\xa0\x80" the second byte may not follow the first in UTF-8, so only \xed is reported.
  // Alias spellings report the registered name, so "-q --q" complains about 'quiet', whereas
  // 'nocapture' is an option in its own right, separate from --no-capture.
  const Case cases[] = {
      // Scanning.
      {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
      {{"--list", "--skip"}, {}, "Argument to option 'skip' missing"},
      {{"-Z"}, kGate, "Argument to option 'Z' missing"},
      {{"-qZ"}, kGate, "Argument to option 'Z' missing"},
      {{"--Z"}, kGate, "Argument to option 'Z' missing"},
      {{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
      {{"--bogus=1"}, {}, "Unrecognized option: 'bogus'"},
      {{"--lis"}, {}, "Unrecognized option: 'lis'"},
      {{"--LIST"}, {}, "Unrecognized option: 'LIST'"},
      {{"--x"}, {}, "Unrecognized option: 'x'"},
      {{"-x"}, {}, "Unrecognized option: 'x'"},
      {{"-qxy"}, {}, "Unrecognized option: 'x'"},
      {{"-q\xc3\xa9"}, {}, "Unrecognized option: '\xc3\xa9'"},
      {{"-\xf0\x9f\x98\x80q"}, {}, "Unrecognized option: '\xf0\x9f\x98\x80'"},
      // Ill-formed bytes: the maximal ill-formed part, a truncated sequence whole.
      {{"-\xc0\x80"}, {}, "Unrecognized option: '\xc0'"},
      {{"-\xed\xa0\x80"}, {}, "Unrecognized option: '\xed'"},
      {{"-q\xe2\x82"}, {}, "Unrecognized option: '\xe2\x82'"},
      {{"-list"}, {}, "Unrecognized option: 'l'"},
      {{"-q=1"}, {}, "Unrecognized option: '='"},
      {{"--help", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
      {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
      {{"--list="}, {}, "Option 'list' does not take an argument"},
      {{"--q=1"}, {}, "Option 'q' does not take an argument"},
      {{"--nocapture=0"}, {}, "Option 'nocapture' does not take an argument"},
      // Repeats, reported in registration order once the scan is complete.
      {{"-h", "-h"}, {}, "Option 'help' given more than once"},
      {{"-hh"}, {}, "Option 'help' given more than once"},
      {{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
      {{"-q", "--q"}, {}, "Option 'quiet' given more than once"},
      {{"-Z", "a", "-Z", "b"}, {}, "Option 'Z' given more than once"},
      {{"--nocapture", "--nocapture"}, {}, "Option 'nocapture' given more than once"},
      {{"--show-output", "--show-output", "--list", "--list"},
       {},
       "Option 'list' given more than once"},
      {{"--color", "never", "--color", "never"}, {}, "Option 'color' given more than once"},
      {{"--list", "--list", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
      {{"--help", "--help", "--test-threads"}, {}, "Argument to option 'test-threads' missing"},
      // The development options.
      {{"-Z", zu}, {}, "the option `Z` is only accepted on the development build"},
      {{"-Z", zu},
       {{"SUITE_ALLOW_UNSTABLE", not_unicode()}},
       "the option `Z` is only accepted on the development build"},
      {{"-Z", "other"}, {}, "the option `Z` is only accepted on the development build"},
      {{"-Z", "other"}, kGate, "Unrecognized option to `Z`"},
      {{"-Z="}, kGate, "Unrecognized option to `Z`"},
      {{"--force-run-in-process"},
       {},
       "The \"force-run-in-process\" flag is only accepted on the development build with -Z "
       "unstable-options"},
      {{"--exclude-should-panic"},
       kGate,
       "The \"exclude-should-panic\" flag is only accepted on the development build with -Z "
       "unstable-options"},
      {{"--fail-fast", "--exclude-should-panic"},
       {},
       "The \"exclude-should-panic\" flag is only accepted on the development build with -Z "
       "unstable-options"},
      {{"--shuffle", "--report-time", "--fail-fast"},
       {},
       "The \"fail-fast\" flag is only accepted on the development build with -Z "
       "unstable-options"},
      {{"--ensure-time", "--report-time"},
       {},
       "The \"report-time\" flag is only accepted on the development build with -Z "
       "unstable-options"},
      {{"--ensure-time"},
       {},
       "The \"ensure-time\" flag is only accepted on the development build with -Z "
       "unstable-options"},
      {{"--shuffle"},
       {},
       "The \"shuffle\" flag is only accepted on the development build with -Z unstable-options"},
      {{"--shuffle-seed", "abc"},
       {},
       "The \"shuffle-seed\" option is only accepted on the development build with -Z "
       "unstable-options"},
      {{"--format", "json"},
       {},
       "The \"json\" format is only accepted on the development build with -Z unstable-options"},
      {{"--format=junit"},
       kGate,
       "The \"junit\" format is only accepted on the development build with -Z unstable-options"},
      // Values.
      {{"-Z", zu, "--shuffle-seed", "abc"},
       kGate,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"-Z", zu, "--shuffle-seed="},
       kGate,
       "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
       "string)"},
      {{"-Z", zu, "--shuffle-seed", "18446744073709551616"},
       kGate,
       "argument for --shuffle-seed must be a number (error: number too large to fit in target "
       "type)"},
      {{"-Z", zu, "--shuffle-seed", "-1"},
       kGate,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "+0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "x"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "--list"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads="},
       {},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
       "empty string)"},
      {{"--test-threads", "+"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "-2"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads", "99999999999999999999"},
       {},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in "
       "target type)"},
      {{"--color=maybe"}, {}, "argument for --color must be auto, always, or never (was maybe)"},
      {{"--color", "Always"},
       {},
       "argument for --color must be auto, always, or never (was Always)"},
      {{"--color="}, {}, "argument for --color must be auto, always, or never (was )"},
      {{"--format", "xml"},
       {},
       "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"-Z", zu, "--format", "JSON"},
       kGate,
       "argument for --format must be pretty, terse, json or junit (was JSON)"},
      // The building steps run in order; the first error wins.
      {{"--fail-fast", "-Z", "x"}, kGate, "Unrecognized option to `Z`"},
      {{"--color", "bad", "--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--format", "bad", "--color", "bad"},
       {},
       "argument for --color must be auto, always, or never (was bad)"},
      {{"--test-threads", "0", "--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--ignored", "--include-ignored", "--shuffle-seed", "1"},
       {},
       "The \"shuffle-seed\" option is only accepted on the development build with -Z "
       "unstable-options"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " [" + a + "]";
    const ParseResult r = parse(c.args, c.env);
    // Comparing descriptions rather than messages makes a wrong outcome readable: a row that
    // parsed by mistake shows "a configuration" against the expected text. EXPECT lets the
    // remaining rows run.
    EXPECT_EQ(describe(r), "error: " + c.message) << joined;
  }
}

// Covers variables that change the configuration, and the conditions under which they count. A
// command-line option takes precedence over its variable, and the shuffle, seed and time variables
// have an effect only when the development options are enabled.
TEST(ParseCommandLine, EnvironmentSettings) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    Env env;
    RunConfig expected;
  };
  auto cfg = [](auto&& edit) {
    RunConfig c;
    edit(c);
    return c;
  };
  auto var = [](const char* v) { return platform::EnvValue::of(v); };
  const std::vector<std::string> z = {"-Z", "unstable-options"};
  // Appends further arguments after "-Z unstable-options", working on a copy so that z stays the
  // same for the other rows.
  auto zplus = [&](std::vector<std::string> more) {
    std::vector<std::string> args = z;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  auto limits = [](std::int64_t warn, std::int64_t critical) {
    return TimeLimits{milliseconds(warn), milliseconds(critical)};
  };
  // Several rows hold a value that would be fatal if it were read, such as "abc" for the seed or
  // "garbage" for a time. Getting a configuration back proves that the parser left the variable
  // alone, not merely that it ignored the result.
  const Case cases[] = {
      {"capture-off 0 keeps capture", {}, {{"SUITE_NOCAPTURE", var("0")}}, RunConfig{}},
      {"capture-off false turns it off",
       {},
       {{"SUITE_NOCAPTURE", var("false")}},
       cfg([](RunConfig& c) { c.no_capture = true; })},
      {"capture-off empty turns it off", {}, {{"SUITE_NOCAPTURE", var("")}}, cfg([](RunConfig& c) {
         // For SUITE_NOCAPTURE only the exact text "0" keeps capture on. Other text turns it off,
         // including "false" and the empty string.
         c.no_capture = true;
       })},
      {"capture-off not text is absent", {}, {{"SUITE_NOCAPTURE", not_unicode()}}, RunConfig{}},
      {"shuffle variable", z, with_gate({{"SUITE_SHUFFLE", var("1")}}),
       cfg([](RunConfig& c) { c.shuffle = true; })},
      {"shuffle variable 0", z, with_gate({{"SUITE_SHUFFLE", var("0")}}), RunConfig{}},
      {"shuffle variable not text", z, with_gate({{"SUITE_SHUFFLE", not_unicode()}}), RunConfig{}},
      {"shuffle variable needs -Z", {}, with_gate({{"SUITE_SHUFFLE", var("1")}}), RunConfig{}},
      {"seed variable", z, with_gate({{"SUITE_SHUFFLE_SEED", var("42")}}),
       cfg([](RunConfig& c) { c.shuffle_seed = 42; })},
      {"seed variable with plus", z, with_gate({{"SUITE_SHUFFLE_SEED", var("+42")}}),
       cfg([](RunConfig& c) { c.shuffle_seed = 42; })},
      {"seed variable needs -Z", {}, with_gate({{"SUITE_SHUFFLE_SEED", var("abc")}}), RunConfig{}},
      {"seed option wins over the variable", zplus({"--shuffle-seed", "5"}),
       with_gate({{"SUITE_SHUFFLE_SEED", var("abc")}}),
       cfg([](RunConfig& c) { c.shuffle_seed = 5; })},
      {"time variables", zplus({"--report-time"}),
       with_gate({{"SUITE_UNIT_TIME", var("10,20")},
                  {"SUITE_INTEGRATION_TIME", var("+2000,5000")},
                  {"SUITE_DOC_TIME", var("7,7")}}),
       cfg([&](RunConfig& c) {
         TimingOptions t;
         t.unit = limits(10, 20);
         // The variable holds "+2000,5000": the numbers accept a leading plus, just as the
         // command-line ones do.
         t.integration = limits(2000, 5000);
         // Warn and critical may be equal; only a warn time above the critical time is refused.
         t.doc = limits(7, 7);
         c.time_options = t;
       })},
      {"one time variable, the rest default", zplus({"--ensure-time"}),
       with_gate({{"SUITE_INTEGRATION_TIME", var("0,0")}}), cfg([&](RunConfig& c) {
         TimingOptions t = timing(true);
         // Only the integration variable is set, so unit and doc must keep their defaults. Zero is
         // a legal limit for both numbers.
         t.integration = limits(0, 0);
         c.time_options = t;
       })},
      {"huge durations saturate", zplus({"--report-time"}),
       with_gate({{"SUITE_DOC_TIME", var("9223372036854,18446744073709551615")}}),
       cfg([&](RunConfig& c) {
         TimingOptions t;
         // Limits are held to nanosecond precision in 64 bits, whose maximum is
         // 9223372036854775807. The warn value of 9223372036854 ms becomes 9223372036854000000 ns
         // and just fits. The critical value of 18446744073709551615 ms does not, and must be
         // clamped to the maximum instead of wrapping round to a small or negative limit.
         t.doc = TimeLimits{milliseconds(9223372036854), std::chrono::nanoseconds::max()};
         c.time_options = t;
       })},
      {"time variables unread without timing", z,
       with_gate({{"SUITE_INTEGRATION_TIME", var("garbage")}}), RunConfig{}},
      {"time variable not text is unset", zplus({"--report-time"}),
       with_gate({{"SUITE_UNIT_TIME", not_unicode()}}),
       cfg([](RunConfig& c) { c.time_options = TimingOptions{}; })},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.args, c.env);
    ASSERT_NE(gave<RunConfig>(r), nullptr) << c.label << " gave " << describe(r);
    EXPECT_EQ(*gave<RunConfig>(r), c.expected) << c.label;
  }
}

// A malformed variable gives a FatalConfigError, a different type from the ParseError used for bad
// arguments. The message must quote the offending value exactly, even when it is empty.
TEST(ParseCommandLine, FatalEnvironmentValues) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string message;
  };
  auto var = [](const char* v) { return platform::EnvValue::of(v); };
  const std::vector<std::string> seed_args = {"-Z", "unstable-options"};
  const std::vector<std::string> time_args = {"-Z", "unstable-options", "--report-time"};
  // The time value is split at the first comma: "5,10,20" gives "5" and "10,20", and the second
  // part is the one rejected. For ",5" the first part is empty, so the message ends right after
  // "got ". The variables are handled in the order unit, integration, doc, so with SUITE_UNIT_TIME
  // at "3,2" and SUITE_DOC_TIME at "1,x" the unit error is the one reported.
  const Case cases[] = {
      {seed_args, with_gate({{"SUITE_SHUFFLE_SEED", var("abc")}}),
       "SUITE_SHUFFLE_SEED is `abc`, should be a number."},
      {seed_args, with_gate({{"SUITE_SHUFFLE_SEED", var("")}}),
       "SUITE_SHUFFLE_SEED is ``, should be a number."},
      {seed_args, with_gate({{"SUITE_SHUFFLE_SEED", var("18446744073709551616")}}),
       "SUITE_SHUFFLE_SEED is `18446744073709551616`, should be a number."},
      {time_args, with_gate({{"SUITE_INTEGRATION_TIME", var("500")}}),
       "Duration variable SUITE_INTEGRATION_TIME expected to have 2 numbers separated by comma, "
       "but got 500"},
      {time_args, with_gate({{"SUITE_INTEGRATION_TIME", var("2000,500")}}),
       "Test execution warn time should be less or equal to the critical time"},
      {time_args, with_gate({{"SUITE_UNIT_TIME", var("x,y")}}),
       "Duration value in variable SUITE_UNIT_TIME is expected to be a number, but got x"},
      {time_args, with_gate({{"SUITE_UNIT_TIME", var("5,10,20")}}),
       "Duration value in variable SUITE_UNIT_TIME is expected to be a number, but got 10,20"},
      {time_args, with_gate({{"SUITE_DOC_TIME", var(",5")}}),
       "Duration value in variable SUITE_DOC_TIME is expected to be a number, but got "},
      {time_args, with_gate({{"SUITE_DOC_TIME", var("")}}),
       "Duration variable SUITE_DOC_TIME expected to have 2 numbers separated by comma, but got "},
      {{"-Z", "unstable-options", "--ensure-time"},
       with_gate({{"SUITE_DOC_TIME", var("1,x")}, {"SUITE_UNIT_TIME", var("3,2")}}),
       "Test execution warn time should be less or equal to the critical time"},
      {time_args, with_gate({{"SUITE_DOC_TIME", var("1,x")}, {"SUITE_INTEGRATION_TIME", var("7")}}),
       "Duration variable SUITE_INTEGRATION_TIME expected to have 2 numbers separated by comma, "
       "but got 7"},
      // A fatal time value comes before later argument errors.
      {{"-Z", "unstable-options", "--report-time", "--color", "bad"},
       with_gate({{"SUITE_UNIT_TIME", var("1")}}),
       "Duration variable SUITE_UNIT_TIME expected to have 2 numbers separated by comma, but got "
       "1"},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.args, c.env);
    // Stops here if the outcome is of another kind, since the next line binds a reference through
    // this pointer.
    ASSERT_NE(gave<FatalConfigError>(r), nullptr) << c.message << " gave " << describe(r);
    const FatalConfigError& e = *gave<FatalConfigError>(r);
    EXPECT_EQ(e.message, c.message);
    // The error carries the source position where it was raised, which must lie in the parser's
    // own source and not in this test. Only the end of the name is checked because the directory
    // part depends on how the compiler was invoked.
    EXPECT_TRUE(std::string_view(e.where.file_name()).ends_with("config.cpp"))
        << e.where.file_name();
    EXPECT_GT(e.where.line(), 0u);
  }
}

// Pins down the exact sequence of lookups. An option that already settles a question suppresses
// its variable: --no-capture means SUITE_NOCAPTURE is not read, and --shuffle with --shuffle-seed
// does the same for their two. The time variables are read only when timing is requested, and
// before SUITE_NOCAPTURE. A help request reads nothing, even with -Z present.
TEST(ParseCommandLine, EnvironmentIsReadOnlyWhenNeeded) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {{}, {"SUITE_NOCAPTURE"}},
      {{"--no-capture"}, {}},
      {{"--nocapture", "--report-time"}, {}},  // refused before any variable is read
      {{"--help", "-Z", "unstable-options", "--report-time"}, {}},
      {{"-Z", "unstable-options", "--nocapture"},
       {"SUITE_ALLOW_UNSTABLE", "SUITE_SHUFFLE", "SUITE_SHUFFLE_SEED"}},
      {{"-Z", "unstable-options", "--shuffle", "--shuffle-seed", "1", "--report-time"},
       {"SUITE_ALLOW_UNSTABLE", "SUITE_UNIT_TIME", "SUITE_INTEGRATION_TIME", "SUITE_DOC_TIME",
        "SUITE_NOCAPTURE"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "prog");
    // The gate variable is set for all rows, including those without -Z. The first row thus shows
    // that it is not even looked up unless -Z is given.
    FakeEnv fake{kGate, {}};
    std::string help;
    (void)parse_command_line(args, fake.lookup(), &help);
    // Vector equality checks order and repeats as well as names. The number printed on failure is
    // the argument count including "prog", as a hint to which row failed.
    EXPECT_EQ(fake.reads, c.reads) << args.size();
  }
}

// The usage text, written out by hand from the layout rules: a 24-column left
// part, descriptions wrapped at 54 bytes, empty help lines dropped.
constexpr std::string_view kExpectedUsage = R"(Usage: prog [OPTIONS] [FILTERS...]

Options:
        --include-ignored 
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --force-run-in-process 
                        Forces tests to run in-process when failures abort the
                        process
        --exclude-should-panic 
                        Excludes tests marked as should_panic
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
        --fail-fast     Don't start new tests after the first failure
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Enable development-only flags:
                        unstable-options = Allow use of experimental features
        --report-time   Show execution time of each test.
                        Threshold values for colorized output can be
                        configured via
                        `SUITE_UNIT_TIME`, `SUITE_INTEGRATION_TIME` and
                        `SUITE_DOC_TIME` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        Durations must be specified in milliseconds, e.g.
                        `500,2000` means that the warn time
                        is 0.5 seconds, and the critical time is 2 seconds.
                        Not available for --format=terse
        --ensure-time   Treat excess of the test execution time limit as
                        error.
                        Threshold values for this option can be configured via
                        `SUITE_UNIT_TIME`, `SUITE_INTEGRATION_TIME` and
                        `SUITE_DOC_TIME` environment variables.
                        Expected format of environment variable is
                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.
                        `CRITICAL_TIME` here means the limit that should not
                        be exceeded by test.
        --shuffle       Run tests in random order
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag when running tests (set it to 1).

By default, the tests are run in alphabetical order. Use --shuffle to run
the tests in random order. Pass the generated "shuffle seed" to
--shuffle-seed to run the tests in the same order again. Note that
--shuffle and --shuffle-seed do not affect whether the tests are run in
parallel.

All tests have their standard output and standard error captured by default.
This can be overridden with the --no-capture flag to a value other than "0".
Logging is not captured by default.

Test Attributes:

    TestCase{.name = "name", .body = f}
                        Marks the function f as a test called name, once the
                        record is in the registry table handed to
                        run_registered_tests
    (benchmarks)        TestCase has no benchmark marker: every registered
                        case is a test, so --bench runs no benchmark and
                        reports each selected test as ignored unless --test is
                        also given
    .expected_failure = ExpectedFailure::expected()
                        Marks a test that passes only if its body raises a
                        failure; ExpectedFailure::with_message("text") also
                        requires "text" in the failure's message
    .ignored = true     Marks the test as ignored: it runs only with --ignored
                        or --include-ignored; .has_ignore_reason = true and
                        .ignore_reason = "why" give the reason reported for it
)";

TEST(UsageText, MatchesTheLayoutByteForByte) {
  const std::string text = usage_text("prog");
  // EXPECT rather than ASSERT, so that the line-by-line search below still runs after a mismatch.
  // This check is also the one that catches a text that merely stops early, since the loop ends as
  // soon as either side is used up.
  EXPECT_EQ(text, kExpectedUsage);
  // Line by line too, so that a difference is easy to find.
  std::size_t line = 1;
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < text.size() && b < kExpectedUsage.size()) {
    const std::size_t ea = text.find('\n', a);
    const std::size_t eb = kExpectedUsage.find('\n', b);
    // If a last line has no newline, find gives npos and the length ea - a is far too large;
    // substr cuts it to what remains, so the comparison still covers exactly that line.
    ASSERT_EQ(text.substr(a, ea - a), kExpectedUsage.substr(b, eb - b)) << "line " << line;
    // Needed before the additions below: npos + 1 wraps to 0, which would send the scan back to
    // the start of the text and could loop without end.
    if (ea == std::string::npos || eb == std::string_view::npos) break;
    a = ea + 1;
    b = eb + 1;
    ++line;
  }
}

// Once the scan succeeds, help wins over the later checks: "--test-threads 0", the --ignored
// conflict and a closed gate are not reported when --help is present. Scan errors and repeats
// still come first, as the rows in ErrorMessages show.
TEST(UsageText, HelpPrintsItAfterASuccessfulScan) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"},
      {"-h"},
      {"--h"},
      {"-qh"},
      {"x", "--help", "--test-threads", "0"},
      {"--help", "--format", "json", "--ignored", "--include-ignored"},
      {"--help", "-Z", "unstable-options"},  // no gate: the help wins
  };
  for (const auto& args : helps) {
    std::string help;
    // The text is delivered through the pointer, while the result itself only says that help was
    // shown; both are checked.
    const ParseResult r = parse(args, {}, &help);
    EXPECT_NE(gave<HelpShown>(r), nullptr) << args.front() << " gave " << describe(r);
    EXPECT_EQ(help, usage_text("prog")) << args.front();
  }
  // Without a program path the usage names "...".
  EXPECT_TRUE(usage_text("...").starts_with("Usage: ... [OPTIONS] [FILTERS...]\n\nOptions:\n"));
  // The program path is used as given.
  std::string help;
  FakeEnv fake;
  // The path is neither shortened to its file name nor rewritten: the backslashes and the ".exe"
  // appear in the usage line as they are.
  std::vector<std::string> args = {"C:\\x\\suite.exe", "--help"};
  // The parse result is a temporary that dies with this statement, so the pointer may be compared
  // with null here but must not be kept.
  ASSERT_NE(gave<HelpShown>(parse_command_line(args, fake.lookup(), &help)), nullptr);
  EXPECT_TRUE(help.starts_with("Usage: C:\\x\\suite.exe [OPTIONS] [FILTERS...]\n")) << help;
}

// Tests the number reader on its own, with both its values and its error texts. The texts matter
// because --test-threads and --shuffle-seed place them inside their own messages.
TEST(ParseUnsigned, DigitsWithOptionalPlus) {
  using Result = platform::Result<std::uint64_t, std::string>;
  const std::string empty = "cannot parse integer from empty string";
  const std::string invalid = "invalid digit found in string";
  const std::string large = "number too large to fit in target type";
  // Overflow is judged by value, not by length: "018446744073709551615" has 21 characters and
  // still fits because of its leading zero. A leading zero does not mean octal, so "007" is 7. A
  // lone "+" is an invalid digit rather than an empty string, and spaces, underscores, a hex
  // prefix, a minus sign and bytes outside ASCII are all refused.
  const std::pair<std::string, Result> cases[] = {
      {"0", Result(std::uint64_t{0})},
      {"+0", Result(std::uint64_t{0})},
      {"007", Result(std::uint64_t{7})},
      {"+123", Result(std::uint64_t{123})},
      {"18446744073709551615", Result(std::numeric_limits<std::uint64_t>::max())},
      {"018446744073709551615", Result(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Result(large)},
      {"99999999999999999999", Result(large)},
      {"", Result(empty)},
      {"+", Result(invalid)},
      {"-", Result(invalid)},
      {"-0", Result(invalid)},
      {"++1", Result(invalid)},
      {" 1", Result(invalid)},
      {"1 ", Result(invalid)},
      {"1_000", Result(invalid)},
      {"0x10", Result(invalid)},
      {"\xd9\xa1", Result(invalid)},
  };
  for (const auto& [text, expected] : cases) {
    // Compares whole results, so a value where an error was expected fails as surely as a wrong
    // value. The brackets show leading and trailing spaces in the input.
    EXPECT_EQ(parse_unsigned(text), expected) << "[" << text << "]";
  }
}

TEST(TimingOptions, LimitsByKind) {
  // The six numbers are all different, so a lookup that returned another kind's limits, or swapped
  // warn and critical, could not pass.
  TimingOptions t;
  t.unit = TimeLimits{milliseconds(1), milliseconds(2)};
  t.integration = TimeLimits{milliseconds(3), milliseconds(4)};
  t.doc = TimeLimits{milliseconds(5), milliseconds(6)};
  EXPECT_EQ(t.limits_for(TestKind::Unit), t.unit);
  EXPECT_EQ(t.limits_for(TestKind::Integration), t.integration);
  EXPECT_EQ(t.limits_for(TestKind::Doc), t.doc);
  // An unspecified kind does not use the configured limits: it gets a fixed 60 and 120 seconds
  // even though the three fields have been changed above.
  EXPECT_EQ(t.limits_for(TestKind::Unspecified),
            (TimeLimits{std::chrono::seconds(60), std::chrono::seconds(120)}));

  const TimingOptions defaults;
  // The parentheses around the braced value are required, since the macro would otherwise split
  // its arguments at the comma inside the braces.
  EXPECT_EQ(defaults.limits_for(TestKind::Unit), (TimeLimits{milliseconds(50), milliseconds(100)}));
  EXPECT_EQ(defaults.limits_for(TestKind::Integration),
            (TimeLimits{milliseconds(500), milliseconds(1000)}));
  EXPECT_EQ(defaults.limits_for(TestKind::Doc),
            (TimeLimits{milliseconds(500), milliseconds(1000)}));
}

}  // namespace
}  // namespace runner
