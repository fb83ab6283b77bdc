/*
 * Formats the pieces of the console report and the test listings as text and hands them to
 * write_plain, which flushes after each piece. The functions keep no state between calls, so the
 * caller decides the order of header, sections and summary. One listing class serves both forms,
 * with a flag that turns the closing counts on; it holds the writer by reference, so the writer
 * must outlive it.
 */
#include "runner/report/console_report_parts.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/report/reporter.h"
#include "runner/text/text.h"

namespace runner {

// The heading is written twice: before the captured outputs, which follow the list's order, and
// before the names, which are sorted. For "failures" with b (has output) then a (none), the
// section shows the heading, b's block, the heading again, then a and b. An empty list still gives
// both headings.
void write_results_section(ConsoleWriter& w, std::string_view heading,
                           const std::vector<TestWithOutput>& list) {
  std::string head = "\n";
  head.append(heading);
  head.append(":\n");
  write_plain(w, head);

  // These are views, so sorting them moves no text and leaves the caller's list in its own order.
  std::vector<std::string_view> names;
  names.reserve(list.size());
  bool any_output = false;
  for (const TestWithOutput& entry : list) {
    names.push_back(entry.test.name);
    any_output = any_output || !entry.captured.empty();
  }
  // Each block is written as it is made: a captured flood is not copied again
  // (nor at all when it is valid UTF-8).
  if (any_output) write_plain(w, "\n");
  for (const TestWithOutput& entry : list) {
    if (entry.captured.empty()) continue;
    std::string title = "---- ";
    title.append(entry.test.name);
    title.append(" stdout ----\n");
    write_plain(w, title);
    // Must stay alive until the write below is done, as the view may point into it.
    const Utf8Text text(entry.captured);
    write_plain(w, text.view());
    write_plain(w, "\n");
  }

  write_plain(w, head);
  // string_view compares its bytes as unsigned char, so this is byte order.
  std::stable_sort(names.begin(), names.end());
  for (std::string_view name : names) {
    std::string line = "    ";
    line.append(name);
    line.append("\n");
    write_plain(w, line);
  }
}

// The failed count alone decides the verdict, so a run in which nothing ran is "ok". One failure
// among four tests gives "FAILED. 3 passed; 1 failed; ...". The verdict is written apart from the
// rest so that the colour covers that word only.
void write_summary(ConsoleWriter& w, const RunTally& tally, bool use_colour) {
  write_plain(w, "\ntest result: ");
  if (tally.failed == 0) {
    write_coloured(w, "ok", Colour::Green, use_colour);
  } else {
    write_coloured(w, "FAILED", Colour::Red, use_colour);
  }
  std::string counts = ". ";
  counts.append(decimal(std::uint64_t{tally.passed}));
  counts.append(" passed; ");
  counts.append(decimal(std::uint64_t{tally.failed}));
  counts.append(" failed; ");
  counts.append(decimal(std::uint64_t{tally.ignored}));
  counts.append(" ignored; ");
  counts.append(decimal(std::uint64_t{tally.measured}));
  counts.append(" measured; ");
  counts.append(decimal(std::uint64_t{tally.filtered_out}));
  counts.append(" filtered out");
  write_plain(w, counts);
  std::string finished = "; finished in ";
  finished.append(seconds_fixed(tally.run_time, 2));
  finished.append("s");
  write_plain(w, finished);
  write_plain(w, "\n\n");
}

// Only a count of 1 takes the singular: 0 gives "running 0 tests". The seed is shown when present,
// even if it is 0.
void write_run_header(ConsoleWriter& w, std::size_t count, std::optional<std::uint64_t> seed) {
  std::string line = "\nrunning ";
  line.append(decimal(std::uint64_t{count}));
  line.append(count == 1 ? " test" : " tests");
  if (seed) {
    line.append(" (shuffle seed: ");
    line.append(decimal(*seed));
    line.append(")");
  }
  line.append("\n");
  write_plain(w, line);
}

// Measures nothing itself: the 60 is fixed text, so it has to agree with the threshold the caller
// applies.
void write_timeout_warning(ConsoleWriter& w, const TestCase& test) {
  std::string line = "test ";
  line.append(test.name);
  line.append(" has been running for over 60 seconds\n");
  write_plain(w, line);
}

namespace {

// Adds a plain "s" unless n is 1, giving "0 tests", "1 test", "2 tests"; a word with an irregular
// plural would come out wrong.
std::string counted(std::size_t n, std::string_view word) {
  std::string text = decimal(std::uint64_t{n});
  text.append(" ");
  text.append(word);
  if (n != 1) text.append("s");
  return text;
}

// The console listings: a line "name: test" per test; the Pretty form ends
// with the counts.
class ConsoleListing final : public ListingReporter {
 public:
  ConsoleListing(ConsoleWriter& w, bool with_counts) : w_(w), with_counts_(with_counts) {}

  void discovery_start() override {}

  void test_discovered(const TestCase& test, std::string_view kind) override {
    std::string line(test.name);
    line.append(": ");
    line.append(kind);
    line.append("\n");
    write_plain(w_, line);
  }

  void discovery_finish(const RunTally& tally) override {
    if (!with_counts_) return;
    // The blank line separates the counts from the names above, so it is left out when nothing was
    // listed and the output is just "0 tests, 0 benchmarks".
    if (tally.listed_tests != 0 || tally.listed_benchmarks != 0) write_plain(w_, "\n");
    std::string line = counted(tally.listed_tests, "test");
    line.append(", ");
    line.append(counted(tally.listed_benchmarks, "benchmark"));
    line.append("\n");
    write_plain(w_, line);
  }

 private:
  ConsoleWriter& w_;
  bool with_counts_;
};

}  // namespace

std::unique_ptr<ListingReporter> make_pretty_listing(ConsoleWriter& w) {
  return std::make_unique<ConsoleListing>(w, /*with_counts=*/true);
}

std::unique_ptr<ListingReporter> make_terse_listing(ConsoleWriter& w) {
  return std::make_unique<ConsoleListing>(w, /*with_counts=*/false);
}

}  // namespace runner
