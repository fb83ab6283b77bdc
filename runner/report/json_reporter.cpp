// The JSON event stream: one object per line for every step of a run or a
// listing. Each line is built whole and written with one write.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/report/reporter.h"
#include "runner/text/text.h"

namespace runner {
namespace {

// "{ "key": value, ... }\n", members in the order they are added.
class JsonLine {
 public:
  // The adders return the line itself so that members can be chained. Keys are not checked for
  // repeats: a key added twice is written twice, so callers add each one once.
  JsonLine& text(std::string_view key, std::string_view value) {
    start_member(key);
    line_.append("\"");
    // Valid UTF-8 passes unchanged; anything else would make the line invalid JSON.
    line_.append(json_escape(decode_lossy(value)));
    line_.append("\"");
    return *this;
  }
  JsonLine& number(std::string_view key, std::uint64_t value) {
    start_member(key);
    line_.append(decimal(value));
    return *this;
  }
  // Written as a bare number in seconds: 500ms becomes 0.5 and 1s becomes 1.
  JsonLine& seconds(std::string_view key, std::chrono::nanoseconds value) {
    start_member(key);
    line_.append(seconds_shortest(value));
    return *this;
  }
  JsonLine& flag(std::string_view key, bool value) {
    start_member(key);
    line_.append(value ? "true" : "false");
    return *this;
  }
  // Call this once, after at least one member: the opening brace comes from the first member, so
  // an empty line would be just " }". write_plain then makes one write and one flush, so a reader
  // gets each event as soon as it happens.
  void write_to(ConsoleWriter& w) {
    line_.append(" }\n");
    write_plain(w, line_);
  }

 private:
  // The first member opens the object and later ones put a comma in front, so nothing has to be
  // removed at the end. Members a = 1 and b = 2 give { "a": 1, "b": 2 }.
  void start_member(std::string_view key) {
    line_.append(first_ ? "{ \"" : ", \"");
    first_ = false;
    line_.append(json_escape(key));
    line_.append("\": ");
  }

  std::string line_;
  bool first_ = true;
};

// All three kinds of failure share one event name; test_result tells them apart by "reason" and
// "message". With no default case, a compiler that warns about unhandled enumerators will point
// here when a kind is added.
std::string_view result_event(TestOutcome::Kind kind) {
  switch (kind) {
    case TestOutcome::Kind::Passed: return "ok";
    case TestOutcome::Kind::Ignored: return "ignored";
    case TestOutcome::Kind::Failed:
    case TestOutcome::Kind::FailedWithMessage:
    case TestOutcome::Kind::OverTimeLimit: break;
  }
  return "failed";
}

class JsonListing final : public ListingReporter {
 public:
  explicit JsonListing(ConsoleWriter& w) : w_(w) {}

  void discovery_start() override {
    JsonLine().text("type", "suite").text("event", "discovery").write_to(w_);
  }

  // Every member is always present: a test without an ignore reason gets an empty
  // "ignore_message". In test_result, by contrast, the message is left out.
  void test_discovered(const TestCase& test, std::string_view kind) override {
    JsonLine()
        .text("type", kind)
        .text("event", "discovered")
        .text("name", test.name)
        .flag("ignore", test.ignored)
        .text("ignore_message", test.has_ignore_reason ? test.ignore_reason : std::string_view())
        .text("source_path", test.source_file)
        .number("start_line", test.start_line)
        .number("start_col", test.start_col)
        .number("end_line", test.end_line)
        .number("end_col", test.end_col)
        .write_to(w_);
  }

  // Ignored tests are already among the listed ones, so they are not added to the total. The sum
  // is widened to 64 bits before the addition.
  void discovery_finish(const RunTally& tally) override {
    JsonLine()
        .text("type", "suite")
        .text("event", "completed")
        .number("tests", tally.listed_tests)
        .number("benchmarks", tally.listed_benchmarks)
        .number("total", std::uint64_t{tally.listed_tests} + tally.listed_benchmarks)
        .number("ignored", tally.listed_ignored)
        .write_to(w_);
  }

 private:
  ConsoleWriter& w_;
};

// Keeps no state between events: each call builds its own line, and all counts come from the tally
// passed in.
class JsonReporter final : public Reporter {
 public:
  explicit JsonReporter(const ReporterSettings& s) : w_(s.writer), show_output_(s.show_output) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    JsonLine line;
    line.text("type", "suite").text("event", "started").number("test_count", count);
    // Without a seed the member is missing, not null.
    if (seed) line.number("shuffle_seed", *seed);
    line.write_to(w_);
  }

  void test_start(const TestCase& test) override {
    JsonLine().text("type", "test").text("event", "started").text("name", test.name).write_to(w_);
  }

  void timeout_warning(const TestCase& test) override {
    JsonLine().text("type", "test").text("event", "timeout").text("name", test.name).write_to(w_);
  }

  void test_result(const TestCase& test, const TestOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view captured,
                   const RunTally&) override {
    JsonLine line;
    line.text("type", "test").text("name", test.name).text("event", result_event(outcome.kind));
    if (exec_time) line.seconds("exec_time", *exec_time);
    // Captured output is shown for every outcome but a pass, which needs show_output as well.
    // Empty output gives no member at all.
    if (!captured.empty() && (show_output_ || outcome.kind != TestOutcome::Kind::Passed)) {
      line.text("stdout", captured);
    }
    if (outcome.kind == TestOutcome::Kind::OverTimeLimit) {
      line.text("reason", "time limit exceeded");
    }
    // Both branches use the key "message". An outcome has a single kind, so at most one of them
    // runs and the key cannot appear twice.
    if (outcome.kind == TestOutcome::Kind::FailedWithMessage) {
      line.text("message", outcome.message);
    } else if (outcome.kind == TestOutcome::Kind::Ignored && test.has_ignore_reason) {
      line.text("message", test.ignore_reason);
    }
    line.write_to(w_);
  }

  // The event name and the return value follow the same test, failed == 0, so a run without any
  // tests counts as a success.
  bool run_finish(const RunTally& tally) override {
    JsonLine()
        .text("type", "suite")
        .text("event", tally.failed == 0 ? "ok" : "failed")
        .number("passed", tally.passed)
        .number("failed", tally.failed)
        .number("ignored", tally.ignored)
        .number("measured", tally.measured)
        .number("filtered_out", tally.filtered_out)
        .seconds("exec_time", tally.run_time)
        .write_to(w_);
    return tally.failed == 0;
  }

 private:
  ConsoleWriter& w_;
  bool show_output_;
};

}  // namespace

// The reporter keeps a reference to the writer in the settings, so that writer must outlive it;
// show_output is copied.
std::unique_ptr<Reporter> make_json_reporter(const ReporterSettings& settings) {
  return std::make_unique<JsonReporter>(settings);
}

std::unique_ptr<ListingReporter> make_json_listing(ConsoleWriter& w) {
  return std::make_unique<JsonListing>(w);
}

}  // namespace runner
