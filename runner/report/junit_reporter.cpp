// The JUnit document: the XML declaration when the run starts, results
// buffered, the rest of the document when the run finishes. The document holds
// no line feed before its final one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report/reporter.h"
#include "runner/text/text.h"

namespace runner {
namespace {

// Characters XML 1.0 allows nowhere, not even in CDATA or as character
// references: C0 controls other than tab, line feed and carriage return, and
// U+FFFE / U+FFFF. A single one makes the whole document unreadable, and test
// output often holds them (colour escapes), so each is written as its
// quoted-text escape ("\u{1b}" for ESC, "\0" for NUL). `text` is valid UTF-8.
std::string escape_xml_forbidden(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      if (byte == 0) {
        out.append("\\0");
      } else {
        out.append("\\u{");
        append_hex(out, byte);
        out.append("}");
      }
      continue;
    }
    // U+FFFE is EF BF BE, U+FFFF is EF BF BF.
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xBE ? "\\u{fffe}" : "\\u{ffff}");
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// An attribute value. Markup characters and the quote become entity
// references, and tab, line feed and carriage return character references, so
// that the value reads back unchanged and the document stays on one line.
std::string attribute_value(std::string_view text) {
  const std::string clean = escape_xml_forbidden(decode_lossy(text));
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\t': out.append("&#x9;"); break;
      case '\n': out.append("&#xA;"); break;
      case '\r': out.append("&#xD;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
  out.append(value);
  out.append("\"");
}

// The class name groups tests by kind; tests of no particular kind are filed
// with the integration tests.
std::string_view class_name(TestKind kind) {
  switch (kind) {
    case TestKind::Unit: return "unit";
    case TestKind::Doc: return "doc";
    case TestKind::Integration:
    case TestKind::Unspecified: break;
  }
  return "integration";
}

std::string system_out(std::string_view captured) {
  std::string text = "<system-out>";
  text.append(cdata_wrap(escape_xml_forbidden(decode_lossy(captured))));
  text.append("</system-out>");
  return text;
}

struct BufferedResult {
  TestCase test;
  TestOutcome outcome;
  std::chrono::nanoseconds duration{0};
  std::string captured;
};

class JunitReporter final : public Reporter {
 public:
  explicit JunitReporter(const ReporterSettings& s) : w_(s.writer), show_output_(s.show_output) {}

  void run_start(std::size_t count, std::optional<std::uint64_t>) override {
    count_ = count;
    w_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  }

  void test_start(const TestCase&) override {}
  void timeout_warning(const TestCase&) override {}

  void test_result(const TestCase& test, const TestOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view captured,
                   const RunTally&) override {
    results_.push_back(BufferedResult{
        test, outcome, exec_time.value_or(std::chrono::nanoseconds{0}), std::string(captured)});
  }

  bool run_finish(const RunTally& tally) override {
    w_.write("<testsuites>");
    std::string suite = "<testsuite";
    append_attribute(suite, "name", "test");
    append_attribute(suite, "package", "test");
    append_attribute(suite, "id", "0");
    append_attribute(suite, "errors", "0");
    append_attribute(suite, "failures", decimal(std::uint64_t{tally.failed}));
    append_attribute(suite, "tests", decimal(std::uint64_t{count_}));
    append_attribute(suite, "skipped", decimal(std::uint64_t{tally.ignored}));
    suite.append(" >");
    w_.write(suite);

    std::vector<BufferedResult> results = std::exchange(results_, {});
    for (const BufferedResult& result : results) {
      if (result.outcome.kind == TestOutcome::Kind::Ignored) continue;
      w_.write(test_case_element(result));
    }

    w_.write("<system-out/><system-err/></testsuite></testsuites>\n");
    w_.flush();
    return tally.failed == 0;
  }

 private:
  std::string test_case_element(const BufferedResult& result) const {
    std::string e = "<testcase";
    append_attribute(e, "classname", class_name(result.test.kind));
    append_attribute(e, "name", attribute_value(result.test.name));
    append_attribute(e, "time", seconds_shortest(result.duration));
    switch (result.outcome.kind) {
      case TestOutcome::Kind::Passed:
      case TestOutcome::Kind::Ignored:
        if (result.captured.empty() || !show_output_) {
          e.append("/>");
        } else {
          e.append(">");
          e.append(system_out(result.captured));
          e.append("</testcase>");
        }
        break;
      case TestOutcome::Kind::Failed:
      case TestOutcome::Kind::FailedWithMessage:
        e.append("><failure");
        if (result.outcome.kind == TestOutcome::Kind::FailedWithMessage) {
          append_attribute(e, "message", attribute_value(result.outcome.message));
        }
        append_attribute(e, "type", "assert");
        e.append("/>");
        if (!result.captured.empty()) e.append(system_out(result.captured));
        e.append("</testcase>");
        break;
      case TestOutcome::Kind::OverTimeLimit:
        e.append("><failure");
        append_attribute(e, "type", "timeout");
        e.append("/></testcase>");
        break;
    }
    return e;
  }

  ConsoleWriter& w_;
  bool show_output_;
  std::size_t count_ = 0;
  std::vector<BufferedResult> results_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(const ReporterSettings& settings) {
  return std::make_unique<JunitReporter>(settings);
}

}  // namespace runner
