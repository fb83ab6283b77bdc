// The JSON event stream: exact lines, member order and escaping, and that
// every line is JSON that gives back the captured output.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/report/reporter.h"
#include "runner/report/reporters_test_support.h"

namespace runner {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using report_testing::hex;
using report_testing::ignored_test;
using report_testing::make_test;
using report_testing::run_python;

// Counts writes and flushes, so that "one event, one write" can be checked.
class CountingStream : public OutputStream {
 public:
  // A write marks the stream as unflushed until the next flush, so an event that ends without one
  // is noticed.
  void write(std::string_view bytes) override {
    text_.append(bytes);
    ++writes_;
    unflushed_ = true;
  }
  void flush() override { unflushed_ = false; }
  const std::string& text() const { return text_; }
  int writes() const { return writes_; }
  bool unflushed() const { return unflushed_; }

 private:
  std::string text_;
  int writes_ = 0;
  bool unflushed_ = false;
};

class JsonReportTest : public ::testing::Test {
 protected:
  // Runs one operation and checks that it wrote exactly one whole, flushed line.
  template <typename Op>
  std::string one_line(Op op) {
    // The stream keeps the text of all earlier events, so size and write count are taken before
    // the operation and only the difference is checked.
    const std::size_t before_size = out.text().size();
    const int before_writes = out.writes();
    op();
    const std::string line = out.text().substr(before_size);
    EXPECT_EQ(out.writes() - before_writes, 1) << line;
    EXPECT_FALSE(out.unflushed()) << line;
    EXPECT_TRUE(line.ends_with(" }\n")) << line;
    // The first line feed must be the last character. This catches a line feed in a name or in
    // captured output that was not escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    return line;
  }

  // Declared before `w`, which holds a reference to it.
  CountingStream out;
  PlainWriter w{out};
  RunTally tally;
};

TEST_F(JsonReportTest, RunEventsWithMembersInOrder) {
  auto r = make_json_reporter({.writer = w});
  const TestCase a = make_test("a_pass");
  const TestCase b = make_test("b_fail");
  const TestCase c = make_test("c_message");
  const TestCase d = make_test("d_slow");
  const TestCase e = ignored_test("e_ignored", "HARNESS GAP: not yet");
  const TestCase f = ignored_test("f_ignored", std::nullopt);

  // Events are checked as complete strings, so a change in member order or spacing fails as well.
  EXPECT_EQ(one_line([&] { r->run_start(6, 3); }),
            R"({ "type": "suite", "event": "started", "test_count": 6, "shuffle_seed": 3 })"
            "\n");
  EXPECT_EQ(one_line([&] { r->test_start(a); }),
            R"({ "type": "test", "event": "started", "name": "a_pass" })"
            "\n");
  EXPECT_EQ(one_line([&] { r->timeout_warning(a); }),
            R"({ "type": "test", "event": "timeout", "name": "a_pass" })"
            "\n");
  // The captured "hi\n" must not show up: the test passed and show_output was not asked for. The
  // time of 1s is written as 1, without a fraction.
  EXPECT_EQ(one_line([&] { r->test_result(a, TestOutcome::passed(), 1s, "hi\n", tally); }),
            R"({ "type": "test", "name": "a_pass", "event": "ok", "exec_time": 1 })"
            "\n");
  // A failure shows its output without show_output, and 500ms comes out as 0.5.
  EXPECT_EQ(
      one_line([&] { r->test_result(b, TestOutcome::failed(), 500ms, "boom \"x\"\n", tally); }),
      R"({ "type": "test", "name": "b_fail", "event": "failed", "exec_time": 0.5, )"
      R"("stdout": "boom \"x\"\n" })"
      "\n");
  // No time and no output were given, so both members are missing, and the message follows the
  // event directly.
  EXPECT_EQ(one_line([&] {
              r->test_result(c, TestOutcome::failed_with("did not panic\n  at \"x\""), std::nullopt,
                             "", tally);
            }),
            R"({ "type": "test", "name": "c_message", "event": "failed", )"
            R"("message": "did not panic\n  at \"x\"" })"
            "\n");
  // Running over the limit is reported as "failed" with a fixed reason. The output stands before
  // the reason, and 1250ms gives 1.25.
  EXPECT_EQ(
      one_line([&] { r->test_result(d, TestOutcome::over_time_limit(), 1250ms, "slow", tally); }),
      R"({ "type": "test", "name": "d_slow", "event": "failed", "exec_time": 1.25, )"
      R"("stdout": "slow", "reason": "time limit exceeded" })"
      "\n");
  EXPECT_EQ(one_line([&] { r->test_result(e, TestOutcome::ignored(), std::nullopt, "", tally); }),
            R"({ "type": "test", "name": "e_ignored", "event": "ignored", )"
            R"("message": "HARNESS GAP: not yet" })"
            "\n");
  // Without an ignore reason there is no "message" member, not an empty one.
  EXPECT_EQ(one_line([&] { r->test_result(f, TestOutcome::ignored(), std::nullopt, "", tally); }),
            R"({ "type": "test", "name": "f_ignored", "event": "ignored" })"
            "\n");

  // Filled in by hand because the reporter does not count the results it is given. `measured` is
  // left alone and must be printed as 0.
  tally.passed = 1;
  tally.failed = 3;
  tally.ignored = 2;
  tally.filtered_out = 3;
  tally.run_time = 2500ms;
  // Starts with the opposite of the expected result, so the check below fails if run_finish's
  // value is not passed on.
  bool ok = true;
  EXPECT_EQ(one_line([&] { ok = r->run_finish(tally); }),
            R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 3, "ignored": 2, )"
            R"("measured": 0, "filtered_out": 3, "exec_time": 2.5 })"
            "\n");
  EXPECT_FALSE(ok);
}

TEST_F(JsonReportTest, SuccessfulRunWithoutSeedOrTimes) {
  auto r = make_json_reporter({.writer = w});
  EXPECT_EQ(one_line([&] { r->run_start(0, std::nullopt); }),
            R"({ "type": "suite", "event": "started", "test_count": 0 })"
            "\n");
  // Tests that were filtered out do not affect success: nothing failed, so the event is "ok"
  // although nothing ran. A time of zero is written as 0.
  tally.filtered_out = 9;
  tally.run_time = 0ns;
  bool ok = false;
  EXPECT_EQ(one_line([&] { ok = r->run_finish(tally); }),
            R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, )"
            R"("measured": 0, "filtered_out": 9, "exec_time": 0 })"
            "\n");
  EXPECT_TRUE(ok);
}

TEST_F(JsonReportTest, StdoutMemberDependsOnOutcomeAndShowOutput) {
  struct Case {
    TestOutcome outcome;
    const char* captured;
    bool show_output;
    bool has_stdout;
  };
  // A pass needs both show_output and some output to get the member. Each kind of failure shows
  // its output without the option, but empty output is left out there too.
  const Case cases[] = {
      {TestOutcome::passed(), "said", false, false},
      {TestOutcome::passed(), "said", true, true},
      {TestOutcome::passed(), "", true, false},
      {TestOutcome::failed(), "said", false, true},
      {TestOutcome::failed(), "", false, false},
      {TestOutcome::failed_with("m"), "said", false, true},
      {TestOutcome::over_time_limit(), "said", false, true},
  };
  for (const Case& c : cases) {
    // A stream of its own for each case, so that the output of an earlier case cannot satisfy the
    // search.
    CountingStream s;
    PlainWriter pw(s);
    make_json_reporter({.writer = pw, .show_output = c.show_output})
        ->test_result(make_test("t"), c.outcome, std::nullopt, c.captured, tally);
    EXPECT_EQ(s.text().find(R"("stdout": "said")") != std::string::npos, c.has_stdout) << s.text();
    // The line before looks for the exact member. This one looks for the bare word and so also
    // catches an empty "stdout" where there should be none.
    EXPECT_EQ(s.text().find("stdout") != std::string::npos, c.has_stdout) << s.text();
  }
}

TEST_F(JsonReportTest, StdoutIsDecodedThenEscaped) {
  auto r = make_json_reporter({.writer = w});
  // The s suffix keeps the zero byte and what follows it; converted from a plain literal, the
  // string would end there.
  const std::string captured =
      "q\" b\\ t\t n\n e\x1b bs\b ff\f cr\r nul\0 us\x1f del\x7f \xc3\xa9 bad\xff!"s;
  EXPECT_EQ(
      one_line([&] { r->test_result(make_test("t"), TestOutcome::failed(), {}, captured, tally); }),
      R"({ "type": "test", "name": "t", "event": "failed", "stdout": )"
      R"("q\" b\\ t\t n\n e\u001b bs\b ff\f cr\r nul\u0000 us\u001f del\u007f )"
      "\xc3\xa9 bad\xef\xbf\xbd!\" }\n");
}

TEST_F(JsonReportTest, ListingEvents) {
  auto r = make_json_listing(w);
  TestCase scan = make_test("scan_emits_file_drop_event");
  scan.start_line = scan.end_line = 129;
  scan.start_col = 4;
  scan.end_col = 30;
  TestCase wrapper = ignored_test("wrapper_kind_validation_rejects_rogue_kind",
                                  "kind whitelist canonically covered by \"H\"");
  wrapper.start_line = wrapper.end_line = 470;
  wrapper.start_col = 4;
  wrapper.end_col = 46;

  EXPECT_EQ(one_line([&] { r->discovery_start(); }), R"({ "type": "suite", "event": "discovery" })"
                                                     "\n");
  // The backslash in the source path must be doubled. A test that is not ignored still has
  // "ignore_message", with an empty value.
  EXPECT_EQ(
      one_line([&] { r->test_discovered(scan, "test"); }),
      R"({ "type": "test", "event": "discovered", "name": "scan_emits_file_drop_event", )"
      R"("ignore": false, "ignore_message": "", "source_path": "tests\\file_drop_integration.cpp", )"
      R"("start_line": 129, "start_col": 4, "end_line": 129, "end_col": 30 })"
      "\n");
  EXPECT_EQ(one_line([&] { r->test_discovered(wrapper, "test"); }),
            R"({ "type": "test", "event": "discovered", )"
            R"("name": "wrapper_kind_validation_rejects_rogue_kind", "ignore": true, )"
            R"("ignore_message": "kind whitelist canonically covered by \"H\"", )"
            R"("source_path": "tests\\file_drop_integration.cpp", )"
            R"("start_line": 470, "start_col": 4, "end_line": 470, "end_col": 46 })"
            "\n");
  // One of the two listed tests is ignored, and the total stays 2, not 3: ignored tests are part
  // of the count.
  RunTally listing;
  listing.listed_tests = 2;
  listing.listed_ignored = 1;
  EXPECT_EQ(one_line([&] { r->discovery_finish(listing); }),
            R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, )"
            R"("total": 2, "ignored": 1 })"
            "\n");
}

// Every line must be strict JSON (no raw control characters, no duplicate
// members), and "stdout" must read back as the output decoded lossily.
constexpr const char* kParseScript = R"PY(
import json, sys
def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate member")
    return dict(pairs)
data = open(sys.argv[1], "rb").read()
if not data.endswith(b"\n"):
    raise SystemExit("stream does not end with a line feed")
for raw in data.split(b"\n")[:-1]:
    event = json.loads(raw.decode("utf-8"), object_pairs_hook=no_duplicates)
    if "stdout" in event:
        sys.stdout.write(event["name"] + "\t" + event["stdout"].encode("utf-8").hex() + "\n")
    else:
        sys.stdout.write(event["type"] + " " + event["event"] + "\n")
)PY";

TEST_F(JsonReportTest, LinesParseAndStdoutRoundTrips) {
  struct Case {
    const char* name;
    std::string captured;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {"plain", "hello\n", "hello\n"},
      {"colour_escapes", "\x1b[31mred\x1b[0m", "\x1b[31mred\x1b[0m"},
      {"quotes_and_backslashes", R"(C:\dir "quoted" \u0041)", R"(C:\dir "quoted" \u0041)"},
      {"all_controls", std::string("\0\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x7f", 10),
       std::string("\0\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x7f", 10)},
      {"invalid_utf8",
       "a\xff"
       "b\xe2\x82"
       "c\xed\xa0\x80"
       "d",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "d"},
      {"multibyte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"notice", "\nthread 'notice' (77) panicked at tests\\x.cpp:1:2:\nboom\n",
       "\nthread 'notice' (77) panicked at tests\\x.cpp:1:2:\nboom\n"},
  };
  // All results below are failures, so their output would be written even without show_output.
  auto r = make_json_reporter({.writer = w, .show_output = true});
  r->run_start(cases.size(), 99);
  std::string expected = "suite started\n";
  for (const Case& c : cases) {
    const TestCase t = make_test(c.name);
    r->test_start(t);
    r->test_result(t, TestOutcome::failed(), 1ns, c.captured, tally);
    // For each test the script prints one line for the start and one for the result. The output is
    // compared in hex, so line feeds and control characters in it cannot disturb the lines.
    expected += "test started\n" + std::string(c.name) + "\t" + hex(c.decoded) + "\n";
  }
  // A count above zero is what makes the last event "failed", and the script prints that as "suite
  // failed".
  tally.failed = cases.size();
  tally.run_time = 123456789ns;
  r->run_finish(tally);
  expected += "suite failed\n";

  const report_testing::PythonResult py = run_python(kParseScript, out.text());
  // Without Python the test is skipped, not passed, since nothing has been parsed.
  if (!py.available) GTEST_SKIP() << "python3 is not available";
  // Invalid JSON, a repeated member or a missing final line feed ends the script with an error, so
  // the exit code covers those rules and the comparison below covers the content.
  EXPECT_EQ(py.exit_code, 0) << py.err;
  EXPECT_EQ(py.out, expected);
}

}  // namespace
}  // namespace runner
