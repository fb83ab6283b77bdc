// The runner's cost per test: a synthetic registry of empty tests run through
// runner::run_tests (default thread count, so every test gets its own named
// worker thread and its own output capture; the Pretty report goes to a file),
// beside GoogleTest running the same number of empty tests registered at run
// time, with its per-test lines written by a minimal listener through the same
// kind of file stream.
//
// Both run in this one process, alternating repetition by repetition, so that a
// change in machine load touches both alike; the figures are medians.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/thread.h"
#include "runner/report/console_writer.h"
#include "runner/report/io_error.h"
#include "runner/exec/run_context.h"
#include "runner/test_case.h"

namespace {

using bench::Clock;
using bench::decimal;
using bench::fixed;
using bench::print;

// Report bytes go straight to a file: every write is one write to the system,
// as a flushed console stream is.
class FileStream : public runner::OutputStream {
 public:
  explicit FileStream(platform::fs::FileWriter writer) : writer_(std::move(writer)) {}
  void write(std::string_view bytes) override {
    auto written = writer_.write(bytes);
    if (!written) throw runner::IoError(written.error());
    bytes_ += bytes.size();
  }
  void flush() override {}
  std::uint64_t bytes() const { return bytes_; }

 private:
  platform::fs::FileWriter writer_;
  std::uint64_t bytes_ = 0;
};

FileStream open_report(const std::string& path) {
  auto writer = platform::fs::FileWriter::create(path);
  if (!writer) bench::fail(writer.error().describe());
  return FileStream(std::move(writer.value()));
}

struct Options {
  std::uint64_t tests = 10000;
  std::uint64_t reps = 7;
};

Options parse_options(const std::vector<std::string_view>& args) {
  Options options;
  bench::parse_options(args, "usage: runner_overhead [--tests N] [--reps N]\n",
                       [&options](std::string_view name, std::string_view value) {
                         if (name == "--tests") {
                           options.tests = bench::positive_count(name, value);
                         } else if (name == "--reps") {
                           options.reps = bench::positive_count(name, value);
                         } else {
                           return false;
                         }
                         return true;
                       });
  return options;
}

// ---------------------------------------------------------------------------
// The runner

void empty_body() {}

// Names live as long as the registry; the test cases view them.
struct SyntheticRegistry {
  std::vector<std::string> names;
  std::vector<runner::TestCase> cases;
  std::vector<const runner::TestCase*> table;
};

SyntheticRegistry make_registry(std::uint64_t count) {
  SyntheticRegistry registry;
  registry.names.reserve(count);
  registry.cases.reserve(count);
  registry.table.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Zero-padded so that names sort in registry order, as real names tend to.
    const std::string number = decimal(i);
    const std::size_t pad = number.size() < 5 ? 5 - number.size() : 0;
    registry.names.push_back("synthetic::empty_" + std::string(pad, '0') + number);
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    runner::TestCase test;
    test.name = registry.names[i];
    test.source_file = "bench/runner_overhead.cpp";
    test.start_line = static_cast<std::uint32_t>(i + 1);
    test.start_col = 1;
    test.end_line = static_cast<std::uint32_t>(i + 1);
    test.end_col = 2;
    test.kind = runner::TestKind::Unit;
    test.body = &empty_body;
    registry.cases.push_back(test);
  }
  for (const auto& test : registry.cases) registry.table.push_back(&test);
  return registry;
}

// One run of the whole registry; returns seconds. `extra_args` go after the
// program name.
double run_runner_once(const SyntheticRegistry& registry, const std::string& report_path,
                       const std::vector<std::string>& extra_args) {
  FileStream report = open_report(report_path);
  runner::StringStream errors;
  runner::RunContext context;
  context.args = {"runner_overhead"};
  context.args.insert(context.args.end(), extra_args.begin(), extra_args.end());
  // Nothing from the caller's environment (thread count, shuffle, timing)
  // changes what is measured.
  context.env = [](std::string_view) { return platform::EnvValue::absent(); };
  context.out = &report;
  context.err = &errors;
  const auto start = Clock::now();
  const int status = runner::run_tests(context, registry.table);
  const double seconds = bench::seconds_since(start);
  if (status != 0)
    bench::fail("the runner ended with status " + decimal(static_cast<std::uint64_t>(status)) +
                ": " + errors.text());
  // The report must account for every test, or the figure means nothing.
  auto text = platform::fs::read_file(report_path);
  if (!text) bench::fail(text.error().describe());
  const std::string summary =
      "test result: ok. " + decimal(registry.table.size()) + " passed; 0 failed; 0 ignored";
  if (text.value().find(summary) == std::string::npos) {
    bench::fail("the runner's report lacks \"" + summary + "\"");
  }
  return seconds;
}

// ---------------------------------------------------------------------------
// The least any thread-per-test runner does: start a thread for each test, let
// it hand its result back over a locked queue, wait for that, join the thread
// and write one report line. No names, capture, selection or report format.

double run_thread_floor_once(const SyntheticRegistry& registry, const std::string& report_path,
                             unsigned parallel) {
  FileStream report = open_report(report_path);
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::size_t> done;  // indexes of finished tests
  std::vector<std::thread> threads(registry.table.size());
  const auto start = Clock::now();
  std::size_t next = 0;
  std::size_t running = 0;
  std::string line;
  while (next < registry.table.size() || running > 0) {
    while (running < parallel && next < registry.table.size()) {
      const std::size_t index = next++;
      threads[index] = std::thread([&, index] {
        registry.table[index]->body();
        {
          const std::lock_guard<std::mutex> lock(mutex);
          done.push_back(index);
        }
        ready.notify_one();
      });
      ++running;
    }
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return !done.empty(); });
      index = done.front();
      done.pop_front();
    }
    threads[index].join();
    --running;
    line.assign("test ").append(registry.table[index]->name).append(" ... ok\n");
    report.write(line);
  }
  return bench::seconds_since(start);
}

// ---------------------------------------------------------------------------
// GoogleTest

class EmptyTest : public testing::Test {
 public:
  void TestBody() override {}
};

// Writes the start and end line of every test, as GoogleTest's own console
// printer does (it flushes after each), to the report file.
class MinimalPrinter : public testing::EmptyTestEventListener {
 public:
  void set_stream(FileStream* stream) { stream_ = stream; }
  void OnTestStart(const testing::TestInfo& info) override {
    line_.assign("[ RUN      ] ");
    line_.append(info.test_suite_name()).append(".").append(info.name()).append("\n");
    stream_->write(line_);
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    line_.assign(info.result()->Passed() ? "[       OK ] " : "[  FAILED  ] ");
    line_.append(info.test_suite_name()).append(".").append(info.name()).append(" (");
    line_.append(decimal(static_cast<std::uint64_t>(info.result()->elapsed_time())));
    line_.append(" ms)\n");
    stream_->write(line_);
  }

 private:
  FileStream* stream_ = nullptr;
  std::string line_;
};

MinimalPrinter* install_googletest(std::uint64_t count) {
  int argc = 1;
  char program[] = "runner_overhead";
  char* argv[] = {program, nullptr};
  testing::InitGoogleTest(&argc, argv);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string name = "Empty" + decimal(i);
    testing::RegisterTest("Synthetic", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new EmptyTest; });
  }
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  auto* printer = new MinimalPrinter;
  listeners.Append(printer);  // owned by GoogleTest from here on
  return printer;
}

double run_googletest_once(MinimalPrinter& printer, std::uint64_t count,
                           const std::string& report_path) {
  FileStream report = open_report(report_path);
  printer.set_stream(&report);
  const auto start = Clock::now();
  const int status = RUN_ALL_TESTS();
  const double seconds = bench::seconds_since(start);
  printer.set_stream(nullptr);
  const auto* unit = testing::UnitTest::GetInstance();
  if (status != 0 || static_cast<std::uint64_t>(unit->successful_test_count()) != count) {
    bench::fail("GoogleTest did not pass all " + decimal(count) + " tests");
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  platform::process_startup();
  const Options options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));

  const std::string work_dir = bench::make_work_directory("fdi-runner-overhead-");
  const std::string report_path = platform::fs::join(work_dir, "report.txt");

  const SyntheticRegistry registry = make_registry(options.tests);
  MinimalPrinter* printer = install_googletest(options.tests);

  const unsigned processors = platform::logical_processor_count();
  print("runner overhead: " + decimal(options.tests) + " empty tests, " + decimal(options.reps) +
        " repetitions, both in this process, alternating; " + decimal(processors) +
        " logical processors\n\n");

  // One warm-up round of each.
  run_runner_once(registry, report_path, {});
  run_googletest_once(*printer, options.tests, report_path);

  const unsigned parallel = processors == 0 ? 1 : processors;
  std::vector<double> runner_default, runner_serial, googletest, thread_floor;
  for (std::uint64_t rep = 0; rep < options.reps; ++rep) {
    runner_default.push_back(run_runner_once(registry, report_path, {}));
    googletest.push_back(run_googletest_once(*printer, options.tests, report_path));
    runner_serial.push_back(run_runner_once(registry, report_path, {"--test-threads", "1"}));
    thread_floor.push_back(run_thread_floor_once(registry, report_path, parallel));
  }
  if (auto removed = platform::fs::remove_tree(work_dir); !removed) {
    bench::print_error("warning: " + removed.error().describe() + "\n");
  }

  const double per_test = 1e6 / static_cast<double>(options.tests);
  const double gtest_us = bench::median(googletest) * per_test;
  const double runner_us = bench::median(runner_default) * per_test;
  const double serial_us = bench::median(runner_serial) * per_test;
  bench::Table table({"", "µs/test (median)", "µs/test (min)", "vs GoogleTest"});
  table.add({"runner, default thread count", fixed(runner_us, 2),
             fixed(bench::minimum(runner_default) * per_test, 2),
             fixed(runner_us / gtest_us, 2) + "x"});
  table.add({"(info) runner, --test-threads 1", fixed(serial_us, 2),
             fixed(bench::minimum(runner_serial) * per_test, 2),
             fixed(serial_us / gtest_us, 2) + "x"});
  const double floor_us = bench::median(thread_floor) * per_test;
  table.add({"(info) bare thread per test, " + decimal(parallel) + " at a time", fixed(floor_us, 2),
             fixed(bench::minimum(thread_floor) * per_test, 2),
             fixed(floor_us / gtest_us, 2) + "x"});
  table.add({"GoogleTest, minimal listener", fixed(gtest_us, 2),
             fixed(bench::minimum(googletest) * per_test, 2), "1.00x"});
  print(table.render());
  print("  target: runner within 2x of GoogleTest: " +
        std::string(bench::verdict(runner_us <= 2.0 * gtest_us)) + " (" +
        fixed(runner_us / gtest_us, 2) + "x)\n");
  return 0;
}
