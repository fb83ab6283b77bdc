// Start-up cost of the suite: `file_drop_integration --list` beside a
// statically linked hello-world, both started the same way (standard output
// on a pipe read to its end, then waited for), interleaved run by run so that
// a change in the machine's load falls on both alike. Prints both medians and
// their ratio against the target. Exits 0 when it could measure (whatever the
// verdict), 2 when a run failed.
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "bench/spawn_floor.h"

namespace {

using bench::Clock;
using bench::fixed;
using bench::print;

constexpr double kTargetRatio = 1.5;

struct Options {
  std::string suite = BENCH_SUITE_PATH;
  std::string hello = BENCH_STATIC_HELLO_PATH;
  std::uint64_t runs = 300;  // runs of each program
};

constexpr std::string_view kUsage =
    "usage: startup_bench [--suite PATH] [--hello PATH] [--runs N]\n";

Options parse_options(const std::vector<std::string_view>& args) {
  Options options;
  bench::parse_options(
      args, kUsage,
      {{"--suite", &options.suite}, {"--hello", &options.hello}, {"--runs", &options.runs}});
  return options;
}

// One run from spawn to reaped exit; fails unless the program ends with status
// 0 after printing something.
struct Timed {
  double micros = 0;
  double page_faults = 0;
};

Timed timed_run(const std::string& program, const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const auto run = bench::floor_read_one_pipe(program, args, 64 * 1024, bench::Keep::Drop);
  const double micros = bench::seconds_since(start) * 1e6;
  if (!run) bench::fail(program + ": " + run.error().describe());
  if (run.value().exit_code != 0 || run.value().bytes == 0) {
    bench::fail(program + ": did not end with status 0 after printing its output");
  }
  return {micros, static_cast<double>(run.value().page_faults)};
}

// The runs of one program.
struct Runs {
  std::vector<double> micros;
  std::vector<double> page_faults;

  void add(const Timed& t) {
    micros.push_back(t.micros);
    page_faults.push_back(t.page_faults);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!bench::floor_available()) {
    print("start-up: not measured on this platform (no POSIX spawn floor)\n");
    return 0;
  }
  const Options options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  const std::vector<std::string> list_args = {"--list"};
  // A few unmeasured runs of each bring both into the page cache.
  for (int i = 0; i < 5; ++i) {
    timed_run(options.hello, {});
    timed_run(options.suite, list_args);
  }
  Runs hello;
  Runs suite;
  for (std::uint64_t i = 0; i < options.runs; ++i) {
    hello.add(timed_run(options.hello, {}));
    suite.add(timed_run(options.suite, list_args));
  }
  const double hello_median = bench::median(hello.micros);
  const double suite_median = bench::median(suite.micros);
  const double ratio = suite_median / hello_median;
  // Page faults are most of a static program's start-up and, unlike times,
  // do not change with the machine's load.
  bench::Table table({"program", "median us", "min us", "page faults"});
  table.add({"static hello-world", fixed(hello_median, 0), fixed(bench::minimum(hello.micros), 0),
             fixed(bench::median(hello.page_faults), 0)});
  table.add({"file_drop_integration --list", fixed(suite_median, 0),
             fixed(bench::minimum(suite.micros), 0), fixed(bench::median(suite.page_faults), 0)});
  print(table.render());
  print("ratio of medians: " + fixed(ratio, 2) + "x (target <= " + fixed(kTargetRatio, 1) +
        "x: " + std::string(bench::verdict(ratio <= kTargetRatio)) + "), " +
        bench::decimal(options.runs) + " runs each, interleaved\n");
  // On a busy machine the medians carry scheduling delays; the fastest runs
  // show the programs' own cost.
  print("ratio of minima: " +
        fixed(bench::minimum(suite.micros) / bench::minimum(hello.micros), 2) + "x\n");
  return 0;
}
