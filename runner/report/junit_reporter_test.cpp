// The JUnit document: what is written when, the exact elements, and that the
// document parses and gives back each test's output.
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
using report_testing::TrackingStream;

// The exact bytes run_start writes. No line feed follows them, so each expected document continues
// directly with <testsuites>.
constexpr const char* kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Each test gets a fresh fixture. The writer is built on the stream, so `out` has to stay declared
// before `w`. The reporter ignores the tally handed to test_result and reads only the one given to
// run_finish, which is why tests can pass `tally` with its counts still at zero and fill it in at
// the end.
class JunitReportTest : public ::testing::Test {
 protected:
  TrackingStream out;
  PlainWriter w{out};
  RunTally tally;
};

TEST_F(JunitReportTest, DeclarationAtStartEverythingElseAtFinish) {
  auto r = make_junit_reporter({.writer = w});
  const TestCase a = make_test("a_pass");
  const TestCase b = make_test("b_fail");
  const TestCase c = make_test("c_message");
  const TestCase d = make_test("d_slow");
  const TestCase e = ignored_test("e_ignored", "why");

  // The count 5 is kept for the tests attribute; the reporter ignores the second argument, so 17
  // must leave no trace in the document.
  r->run_start(5, 17);
  EXPECT_EQ(out.text(), kDeclaration);
  // Neither test_start nor timeout_warning has an effect in this reporter; the text comparison
  // after the results also proves that these calls wrote nothing.
  for (const TestCase* t : {&a, &b, &c, &d, &e}) r->test_start(*t);
  r->timeout_warning(d);
  // The captured text is not empty, yet the expected element has no <system-out>: a passed test
  // shows its output only with show_output, which is not set here.
  r->test_result(a, TestOutcome::passed(), 1s, "passing output\n", tally);
  // A missing time is written as 0. The output begins and ends with a line feed, which yields an
  // empty CDATA section at each end of the expected text.
  r->test_result(b, TestOutcome::failed(), std::nullopt,
                 "\nthread 'b_fail' (12) panicked at tests\\x.cpp:3:5:\nboom\n", tally);
  r->test_result(c, TestOutcome::failed_with("test did not panic as expected"), 20ms, "", tally);
  // For a test over its time limit only the failure of type timeout is written; "slow output" must
  // not appear.
  r->test_result(d, TestOutcome::over_time_limit(), 1250ms, "slow output", tally);
  r->test_result(e, TestOutcome::ignored(), std::nullopt, "", tally);
  EXPECT_EQ(out.text(), kDeclaration) << "results are only buffered";

  // The reporter does not count results itself, so these numbers have to match the calls above.
  // The 3 failures are b, c and d, as the test over its time limit counts too, and any failure
  // makes run_finish return false.
  tally.passed = 1;
  tally.failed = 3;
  tally.ignored = 1;
  EXPECT_FALSE(r->run_finish(tally));
  // Elements come in the order the results arrived. The ignored test has no element and shows only
  // in skipped="1" and in tests="5", which comes from run_start.
  EXPECT_EQ(
      out.text(),
      std::string(kDeclaration) +
          "<testsuites>"
          R"(<testsuite name="test" package="test" id="0" errors="0" failures="3" tests="5" skipped="1" >)"
          R"(<testcase classname="integration" name="a_pass" time="1"/>)"
          R"(<testcase classname="integration" name="b_fail" time="0">)"
          R"(<failure type="assert"/>)"
          "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'b_fail' (12) panicked at "
          "tests\\x.cpp:3:5:]]>&#xA;<![CDATA[boom]]>&#xA;<![CDATA[]]></system-out>"
          "</testcase>"
          R"(<testcase classname="integration" name="c_message" time="0.02">)"
          R"(<failure message="test did not panic as expected" type="assert"/></testcase>)"
          R"(<testcase classname="integration" name="d_slow" time="1.25">)"
          R"(<failure type="timeout"/></testcase>)"
          "<system-out/><system-err/></testsuite></testsuites>\n");
  // The first line feed found is also the last byte, so there is exactly one.
  EXPECT_EQ(out.text().find('\n'), out.text().size() - 1);
  EXPECT_EQ(out.unflushed(), 0u) << "the finished document must reach the output";
}

TEST_F(JunitReportTest, PassedOutputOnlyWithShowOutput) {
  struct Case {
    bool show_output;
    const char* captured;
    const char* element;
  };
  // Output appears only when the flag is set and the text is not empty; the first two cases each
  // lack one of these.
  const Case cases[] = {
      {false, "said", R"(<testcase classname="integration" name="t" time="0"/>)"},
      {true, "", R"(<testcase classname="integration" name="t" time="0"/>)"},
      {true, "said\n",
       R"(<testcase classname="integration" name="t" time="0"><system-out><![CDATA[said]]>&#xA;<![CDATA[]]></system-out></testcase>)"},
  };
  // A reporter writes one document from start to finish, so each case needs its own stream, writer
  // and reporter.
  for (const Case& c : cases) {
    TrackingStream s;
    PlainWriter pw(s);
    auto r = make_junit_reporter({.writer = pw, .show_output = c.show_output});
    r->run_start(1, std::nullopt);
    r->test_result(make_test("t"), TestOutcome::passed(), std::nullopt, c.captured, tally);
    RunTally t;
    t.passed = 1;
    EXPECT_TRUE(r->run_finish(t));
    EXPECT_EQ(
        s.text(),
        std::string(kDeclaration) +
            R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="1" skipped="0" >)" +
            c.element + "<system-out/><system-err/></testsuite></testsuites>\n");
  }
}

TEST_F(JunitReportTest, OnlyIgnoredTestsGiveNoTestcaseElements) {
  // With show_output on, the elements can only be absent because of the outcome: run_finish skips
  // ignored results before it builds an element.
  auto r = make_junit_reporter({.writer = w, .show_output = true});
  r->run_start(4, std::nullopt);
  for (const char* name : {"w1", "w2", "w3", "w4"}) {
    r->test_result(ignored_test(name, "placeholder"), TestOutcome::ignored(), std::nullopt, "",
                   tally);
  }
  tally.ignored = 4;
  // Filtered tests belong to no attribute: tests stays at 4, the count given to run_start.
  tally.filtered_out = 5;
  EXPECT_TRUE(r->run_finish(tally));
  EXPECT_EQ(
      out.text(),
      std::string(kDeclaration) +
          R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="4" skipped="4" >)"
          "<system-out/><system-err/></testsuite></testsuites>\n");
}

TEST_F(JunitReportTest, TimesInShortestForm) {
  struct Case {
    std::optional<std::chrono::nanoseconds> time;
    const char* text;
  };
  // No time and zero time give the same text. Trailing zeros are dropped (1500ms is 1.5), while
  // small values keep their leading zeros and no exponent (123ns is 0.000000123). The last case
  // needs all nine decimals: 61 s plus 234567891 ns.
  const Case cases[] = {
      {std::nullopt, "0"},
      {0ns, "0"},
      {1s, "1"},
      {1500ms, "1.5"},
      {123ns, "0.000000123"},
      {61234567891ns, "61.234567891"},
  };
  for (const Case& c : cases) {
    TrackingStream s;
    PlainWriter pw(s);
    auto r = make_junit_reporter({.writer = pw});
    r->run_start(1, std::nullopt);
    r->test_result(make_test("t"), TestOutcome::passed(), c.time, "", tally);
    r->run_finish(tally);
    // The closing quote is part of the searched text, so a longer form such as 1.50 would not
    // match 1.5.
    const std::string element =
        std::string(R"(<testcase classname="integration" name="t" time=")") + c.text + "\"/>";
    EXPECT_NE(s.text().find(element), std::string::npos) << s.text();
  }
}

TEST_F(JunitReportTest, ClassNameFollowsTheTestKind) {
  struct Case {
    TestKind kind;
    const char* class_name;
  };
  // Unspecified shares its class name with Integration rather than having one of its own.
  const Case cases[] = {{TestKind::Integration, "integration"},
                        {TestKind::Unit, "unit"},
                        {TestKind::Doc, "doc"},
                        {TestKind::Unspecified, "integration"}};
  for (const Case& c : cases) {
    TrackingStream s;
    PlainWriter pw(s);
    auto r = make_junit_reporter({.writer = pw});
    r->run_start(1, std::nullopt);
    r->test_result(make_test("t", c.kind), TestOutcome::passed(), std::nullopt, "", tally);
    r->run_finish(tally);
    const std::string element =
        std::string(R"(<testcase classname=")") + c.class_name + R"(" name="t" time="0"/>)";
    EXPECT_NE(s.text().find(element), std::string::npos) << s.text();
  }
}

// Outputs that stress the CDATA wrapping and the characters XML forbids. The
// expected text is what an XML reader must give back from <system-out>: the
// output decoded lossily, with each forbidden character in its escaped form.
struct OutputCase {
  const char* name;
  // A std::string rather than a C string, because one case holds a NUL byte in its middle.
  std::string captured;
  std::string wrapped;  // exact <system-out> content; empty: not checked
  std::string read_back;
};

// Built once, on first use, and shared by two tests: one compares the exact markup, the other what
// an XML parser reads back from it.
const std::vector<OutputCase>& output_cases() {
  // "]]>" would end a section early, so it is split between "]]" and ">". Line feeds stand outside
  // the sections, because a reference inside CDATA is plain text. The s suffix on the controls
  // input keeps the bytes after the NUL. The invalid UTF-8 literals are cut in pieces because
  // "\xff" followed directly by b would be read as one longer hex escape. U+FFFD and U+FFFC are
  // there to show that only their two neighbours, U+FFFE and U+FFFF, are escaped.
  static const std::vector<OutputCase> cases = {
      {"cdata_end", "a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>", "a]]>b"},
      {"processing_instruction", "<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>", "<?xml?>"},
      {"cdata_start_before_line_feed", "x<![CDATA[\ny", "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>",
       "x<![CDATA[\ny"},
      {"cdata_start_at_end", "<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>",
       "<![CDATA[\n"},
      {"line_feeds_at_both_ends", "\nmiddle\n",
       "<![CDATA[]]>&#xA;<![CDATA[middle]]>&#xA;<![CDATA[]]>", "\nmiddle\n"},
      {"blank_lines", "a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>", "a\n\nb"},
      {"colour_escapes", "\x1b[31mred\x1b[0m", "<![CDATA[\\u{1b}[31mred\\u{1b}[0m]]>",
       "\\u{1b}[31mred\\u{1b}[0m"},
      {"controls", "nul\0 soh\x01 bs\b vt\v ff\f us\x1f tab\t del\x7f"s,
       "<![CDATA[nul\\0 soh\\u{1} bs\\u{8} vt\\u{b} ff\\u{c} us\\u{1f} tab\t del\x7f]]>",
       "nul\\0 soh\\u{1} bs\\u{8} vt\\u{b} ff\\u{c} us\\u{1f} tab\t del\x7f"},
      {"noncharacters", "\xef\xbf\xbe|\xef\xbf\xbf|\xef\xbf\xbd|\xef\xbf\xbc",
       "<![CDATA[\\u{fffe}|\\u{ffff}|\xef\xbf\xbd|\xef\xbf\xbc]]>",
       "\\u{fffe}|\\u{ffff}|\xef\xbf\xbd|\xef\xbf\xbc"},
      {"invalid_utf8",
       "a\xff"
       "b\xc3"
       "c\xe2\x82",
       "<![CDATA[a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c\xef\xbf\xbd]]>",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c\xef\xbf\xbd"},
      {"markup_and_entities", "<a href=\"x\">&amp;</a>", "<![CDATA[<a href=\"x\">&amp;</a>]]>",
       "<a href=\"x\">&amp;</a>"},
      {"notice",
       "\nthread 'notice' (7) panicked at tests\\x.cpp:1:2:\nassertion `left == right` failed\n",
       "",
       "\nthread 'notice' (7) panicked at tests\\x.cpp:1:2:\nassertion `left == right` failed\n"},
  };
  return cases;
}

TEST_F(JunitReportTest, SystemOutWrapping) {
  for (const OutputCase& c : output_cases()) {
    // Skips the notice case, which only the parsing test covers.
    if (c.wrapped.empty()) continue;
    TrackingStream s;
    PlainWriter pw(s);
    auto r = make_junit_reporter({.writer = pw});
    r->run_start(1, std::nullopt);
    // A failed outcome writes its output whatever show_output says, so the flag can stay unset.
    r->test_result(make_test(c.name), TestOutcome::failed(), std::nullopt, c.captured, tally);
    RunTally t;
    t.failed = 1;
    r->run_finish(t);
    // Both tags are part of the searched text, so `wrapped` must be the whole content and not just
    // a piece of it.
    EXPECT_NE(s.text().find("<system-out>" + c.wrapped + "</system-out></testcase>"),
              std::string::npos)
        << c.name << "\n"
        << s.text();
    // Catches a line feed of the output that got into the document unescaped.
    EXPECT_EQ(s.text().find('\n'), s.text().size() - 1) << c.name;
  }
}

// Prints, per testcase, its name, the hex of its <system-out> text and the hex
// of its failure message ("-" when absent).
constexpr const char* kJunitParseScript = R"PY(
import sys
import xml.etree.ElementTree as ET
data = open(sys.argv[1], "rb").read()
if data.count(b"\n") != 1 or not data.endswith(b"\n"):
    raise SystemExit("the document must hold exactly one line feed, at its end")
root = ET.fromstring(data)
assert root.tag == "testsuites", root.tag
suite = root.find("testsuite")
sys.stdout.write("suite %s %s %s\n" % (suite.get("tests"), suite.get("failures"), suite.get("skipped")))
for case in suite.iter("testcase"):
    out = case.find("system-out")
    failure = case.find("failure")
    fields = [
        case.get("name").encode("utf-8").hex(),
        "-" if out is None else (out.text or "").encode("utf-8").hex(),
        "-" if failure is None or failure.get("message") is None
            else failure.get("message").encode("utf-8").hex(),
        "-" if failure is None else failure.get("type"),
    ]
    sys.stdout.write(" ".join(fields) + "\n")
)PY";

TEST_F(JunitReportTest, DocumentParsesAndGivesBackEachOutput) {
  auto r = make_junit_reporter({.writer = w, .show_output = true});
  const std::vector<OutputCase>& cases = output_cases();
  // The three extra tests are the one with a message, the one with the odd name and the ignored
  // one. Of these only the first fails, so 12 output cases give "suite 15 13 1".
  r->run_start(cases.size() + 3, std::nullopt);
  std::string expected =
      "suite " + std::to_string(cases.size() + 3) + " " + std::to_string(cases.size() + 1) + " 1\n";
  for (const OutputCase& c : cases) {
    r->test_result(make_test(c.name), TestOutcome::failed(), 1ms, c.captured, tally);
    // Must follow the field order of the script: name, output, failure message, failure type.
    // These failures carry no message, hence the "-".
    expected += hex(c.name) + " " + hex(c.read_back) + " - assert\n";
  }
  // Texts the runner puts into attributes: a message over several lines with
  // quotes and markup, and a name with characters that need escaping.
  const std::string message =
      "panic did not contain expected string\n      panic message: \"a <b> & c\"\n"
      " expected substring: \"\\u{1b}\"\ttab\x1b";
  r->test_result(make_test("with_message"), TestOutcome::failed_with(message), std::nullopt, "",
                 tally);
  expected += hex("with_message") + " - " +
              hex("panic did not contain expected string\n      panic message: \"a <b> & c\"\n"
                  " expected substring: \"\\u{1b}\"\ttab\\u{1b}") +
              " assert\n";
  r->test_result(make_test("odd \"name\" <&>"), TestOutcome::passed(), std::nullopt, "shown",
                 tally);
  expected += hex("odd \"name\" <&>") + " " + hex("shown") + " - -\n";
  // Adds no line to `expected`, since ignored tests have no element; it shows only in the skipped
  // count.
  r->test_result(ignored_test("skipped", "why"), TestOutcome::ignored(), std::nullopt, "", tally);
  // The suite line printed by the script comes from these counts, so they have to agree with the
  // start of `expected`.
  tally.failed = cases.size() + 1;
  tally.passed = 1;
  tally.ignored = 1;
  EXPECT_FALSE(r->run_finish(tally));

  const report_testing::PythonResult py = run_python(kJunitParseScript, out.text());
  // Checked before the exit code, which means nothing if the script never ran. The checks on the
  // reporter itself have been made by then.
  if (!py.available) GTEST_SKIP() << "python3 is not available";
  EXPECT_EQ(py.exit_code, 0) << py.err << "\n" << out.text();
  EXPECT_EQ(py.out, expected);
}

}  // namespace
}  // namespace runner
