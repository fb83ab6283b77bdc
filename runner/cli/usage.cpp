// The usage text: the option table's entries and the notes after them, each
// description word-wrapped beside its option.
#include "runner/cli/usage.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "runner/cli/option_table.h"

namespace runner {
namespace {

using cli::OptionDef;
using cli::options;

// Column where descriptions start, counted from 0; with the 54 bytes below, a full row ends at 24
// + 54 = 78.
constexpr std::size_t kDescriptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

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

// Appended as it stands, without going through wrap, so its line breaks are the ones printed.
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

// Fixed ASCII set, independent of the locale; bytes of multi-byte UTF-8 characters never match.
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
  // Words are joined with a single space, so runs of spaces inside the text shrink to one and
  // indentation is dropped.
  std::vector<std::string> rows;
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
      // Only blanks were left on the line, so there is no further word.
      if (end == i) break;
      const std::string_view word = line.substr(i, end - i);
      // A word joins the row if a space and the word still fit: a 50-byte row takes a 3-byte word
      // (50 + 1 + 3 = 54), but a 4-byte word starts a new row. A word longer than the width is not
      // split and gets a row of its own.
      if (row.empty()) {
        row = word;
      } else if (row.size() + 1 + word.size() <= kDescriptionWidth) {
        row += ' ';
        row += word;
      } else {
        rows.push_back(std::move(row));
        // Assigning gives the moved-from row a definite value again.
        row = word;
      }
      i = end;
    }
    if (!row.empty()) rows.push_back(std::move(row));
    // npos + 1 would wrap to 0 and remove nothing, so the last line has to leave the loop here.
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return rows;
}

// One usage block: the left part, padded to the description column (or ended
// by a line break when it is too wide), then the wrapped description.
void append_block(std::string& out, std::string left, std::string_view description) {
  // A left part of 23 bytes, such as "    -Z unstable-options", gets one space; one of exactly 24
  // would touch the description, so it takes the other branch.
  if (left.size() < kDescriptionColumn) {
    left.append(kDescriptionColumn - left.size(), ' ');
  } else {
    left += '\n';
    left.append(kDescriptionColumn, ' ');
  }
  out += left;
  bool first = true;
  // The first row continues the line that `left` ended on; later rows need their own break and
  // indent. An empty description gives no rows, only the closing line break.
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

}  // namespace

// Lists the visible options in table order, then the fixed notes, then the attribute entries,
// which use the same two-column layout.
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
      // Four spaces stand in for "-h, ", so that long names line up whether or not there is a
      // short one.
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

}  // namespace runner
