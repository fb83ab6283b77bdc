// Every entry of the format table, driven through the real entry point: it is
// accepted by --format (behind the gate when it is development-only), it
// lists and runs a small registry, it has its line in the usage text, and what
// it writes has its format's shape.
#include "runner/report/report_formats.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"
#include "runner/check.h"
#include "runner/exec/run_context.h"
#include "runner/print.h"
#include "runner/report/reporters_test_support.h"

namespace runner {
namespace {

using report_testing::PythonResult;
using report_testing::run_python;

class NoConsole : public platform::ConsoleApi {
 public:
  std::optional<std::uint16_t> screen_attributes() override { return std::nullopt; }
  void set_text_attribute(std::uint16_t) override {}
};

void passes() { print_out("a passing test's output\n"); }
void fails() { check_exit_code_eq(1, 0, "ruv exit code"); }

TestCase make(std::string_view name, TestBody body) {
  TestCase t = report_testing::make_test(name);
  t.body = body;
  return t;
}

// A pass, a failure and an ignored test: every kind of result line.
struct Registry {
  TestCase alpha = make("alpha_passes", passes);
  TestCase beta = make("beta_fails", fails);
  TestCase gamma = [] {
    TestCase t = make("gamma_ignored", passes);
    t.ignored = true;
    t.has_ignore_reason = true;
    t.ignore_reason = "needs a harness";
    return t;
  }();
  std::vector<const TestCase*> all() const { return {&alpha, &beta, &gamma}; }
};

struct Outputs {
  int status = -1;
  std::string out;
  std::string err;
};

Outputs run(const Registry& registry, std::vector<std::string> args, bool gate_open) {
  NoConsole console;
  StringStream out;
  StringStream err;
  RunContext context;
  context.args = {"formats"};
  context.args.insert(context.args.end(), args.begin(), args.end());
  context.env = [gate_open](std::string_view name) {
    if (gate_open && name == "SUITE_ALLOW_UNSTABLE") return platform::EnvValue::of("1");
    return platform::EnvValue::absent();
  };
  context.out = &out;
  context.err = &err;
  context.console = &console;
  Outputs result;
  result.status = run_tests(context, registry.all());
  result.out = out.text();
  result.err = err.text();
  return result;
}

// What one report must look like. `python` is a script that reads the file
// named by its argument and prints "ok" when the report parses.
struct Shape {
  std::string_view python;                               // empty: no parse
  std::regex ending;                                     // how the report ends
  std::vector<std::string_view> names = {"beta_fails"};  // names it must mention
};

constexpr std::string_view kJsonLines = R"(
import json, sys
data = open(sys.argv[1], encoding="utf-8").read()
assert data.endswith("\n"), "no line feed at the end"
for line in data.split("\n")[:-1]:
    assert isinstance(json.loads(line), dict), line
print("ok")
)";

constexpr std::string_view kJunitXml = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "testsuites", root.tag
assert len(root.findall("./testsuite/testcase")) == 2
print("ok")
)";

const std::vector<std::string_view> kAllNames = {"alpha_passes", "beta_fails", "gamma_ignored"};

// The summary that ends a console run, and the two listing endings.
const std::regex kSummaryEnd(
    R"(\ntest result: FAILED\. 1 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; )"
    R"(finished in \d+\.\d\ds\n\n$)");
const std::regex kPrettyListingEnd(R"(gamma_ignored: test\n\n3 tests, 0 benchmarks\n$)");
const std::regex kTerseListingEnd(
    R"(^alpha_passes: test\nbeta_fails: test\ngamma_ignored: test\n$)");
const std::regex kJsonRunEnd(R"("type": "suite", "event": "failed"[^\n]*\}\n$)");
const std::regex kJsonListingEnd(R"("type": "suite", "event": "completed"[^\n]*\}\n$)");
const std::regex kJunitEnd(R"(</testsuites>\n$)");

// The expected run and listing of each format. A format added to the table
// without an entry here fails the test below.
struct Expected {
  Shape run;
  Shape list;
};
std::map<std::string_view, Expected> expected_shapes() {
  const Shape pretty_list{{}, kPrettyListingEnd, kAllNames};
  return {
      {"pretty", {{{}, kSummaryEnd}, pretty_list}},
      {"terse", {{{}, kSummaryEnd}, {{}, kTerseListingEnd, kAllNames}}},
      {"json", {{kJsonLines, kJsonRunEnd, kAllNames}, {kJsonLines, kJsonListingEnd, kAllNames}}},
      // A JUnit document has a test case for each test that ran.
      {"junit", {{kJunitXml, kJunitEnd, {"alpha_passes", "beta_fails"}}, pretty_list}},
  };
}

// Checks `text` against `shape`; returns false when python3 was needed and
// could not be started.
bool check_shape(const std::string& what, const std::string& text, const Shape& shape) {
  EXPECT_FALSE(text.empty()) << what;
  EXPECT_TRUE(std::regex_search(text, shape.ending)) << what << ":\n" << text;
  for (std::string_view name : shape.names) {
    EXPECT_NE(text.find(name), std::string::npos) << what << " does not name " << name;
  }
  if (shape.python.empty()) return true;
  const PythonResult py = run_python(std::string(shape.python), text);
  if (!py.available) return false;
  EXPECT_EQ(py.exit_code, 0) << what << " does not parse: " << py.err << "\n" << text;
  EXPECT_EQ(py.out, "ok\n") << what;
  return true;
}

TEST(ReportFormats, EveryFormatIsAcceptedListsAndRunsInItsOwnShape) {
  const Registry registry;
  const std::map<std::string_view, Expected> shapes = expected_shapes();
  const Outputs help = run(registry, {"--help"}, false);
  bool python_ran = true;
  for (const ReportFormat& format : report_formats()) {
    SCOPED_TRACE(std::string(format.name));
    const auto shape = shapes.find(format.name);
    ASSERT_NE(shape, shapes.end()) << "no expected shape for this format";
    ASSERT_NE(format.run, nullptr);
    ASSERT_NE(format.list, nullptr);
    const std::string name(format.name);
    EXPECT_NE(help.out.find(name + " = " + std::string(format.description)), std::string::npos)
        << help.out;

    // Without -Z unstable-options only the ordinary formats are accepted.
    const Outputs ungated = run(registry, {"--list", "--format", name}, true);
    if (format.development_only) {
      EXPECT_EQ(ungated.status, 101);
      EXPECT_EQ(ungated.err, "error: The \"" + name +
                                 "\" format is only accepted on the development build with "
                                 "-Z unstable-options\n");
      EXPECT_EQ(ungated.out, "");
    } else {
      EXPECT_EQ(ungated.status, 0) << ungated.err;
    }

    const std::vector<std::string> gate = {"-Z", "unstable-options", "--format", name};
    std::vector<std::string> list_args = gate;
    list_args.push_back("--list");
    const Outputs listed = run(registry, list_args, true);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    python_ran &= check_shape("the listing", listed.out, shape->second.list);

    for (const char* threads : {"1", "2"}) {
      std::vector<std::string> run_args = gate;
      run_args.insert(run_args.end(), {"--test-threads", threads});
      const Outputs ran = run(registry, run_args, true);
      EXPECT_EQ(ran.status, 101) << "a failing test fails the run";
      EXPECT_EQ(ran.err, "");
      python_ran &= check_shape(std::string("the run on ") + threads + " threads", ran.out,
                                shape->second.run);
    }
  }
  if (!python_ran) GTEST_SKIP() << "python3 is not available to parse the machine reports";
}

}  // namespace
}  // namespace runner
