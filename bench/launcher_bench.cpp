// Measures the project's child-process launcher (platform::run_process):
//  (a) the cost of starting a trivial child, waiting for it and collecting its
//      (empty) output, beside the operating system's floor and beside python3's
//      subprocess.run(capture_output=True);
//  (b) the capture throughput for a child that writes 4 KiB, 1 MiB and a large
//      amount split over standard output and standard error, each beside a
//      plain read loop over one pipe, with the launcher's peak memory against
//      the bytes captured, and python3's figure for the large amount.
// Prints the figures and whether each target is met. Exits 0 when it could
// measure (whatever the verdicts), 2 when a measurement failed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "bench/memory.h"
#include "bench/spawn_floor.h"
#include "platform/io.h"
#include "platform/process.h"

namespace {

using bench::Clock;
using bench::decimal;
using bench::fixed;
using bench::print;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Defaults, each replaceable on the command line; the two paths are fixed at build time. With
// these values one capture run moves 1024 MiB in 1 MiB blocks.
struct Options {
  std::string child = BENCH_CHILD_PATH;
  std::string python = BENCH_PYTHON_PATH;  // empty: not measured
  std::uint64_t runs = 400;                // spawn runs per method
  std::uint64_t bytes = 1024 * kMiB;       // bytes per capture run
  std::uint64_t block = kMiB;              // the child's write size
  std::uint64_t reps = 3;                  // capture runs per method
};

constexpr std::string_view kUsage =
    "usage: launcher_bench [--child PATH] [--python PATH|none] [--runs N] [--bytes N]\n"
    "                      [--block N] [--reps N]\n";

// Hands each name and value pair to the callback, which fills `options` by reference; a name that
// the callback does not know makes it return false.
Options parse_options(const std::vector<std::string_view>& args) {
  Options options;
  bench::parse_options(args, kUsage, [&options](std::string_view name, std::string_view value) {
    if (name == "--child") {
      options.child = value;
    } else if (name == "--python") {
      // "none" is stored as the empty path, which both python functions test to return without a
      // figure.
      options.python = value == "none" ? "" : std::string(value);
    } else if (name == "--runs") {
      options.runs = bench::positive_count(name, value);
    } else if (name == "--bytes") {
      options.bytes = bench::positive_count(name, value);
    } else if (name == "--block") {
      options.block = bench::positive_count(name, value);
    } else if (name == "--reps") {
      options.reps = bench::positive_count(name, value);
    } else {
      return false;
    }
    return true;
  });
  return options;
}

double micros_since(Clock::time_point start) { return bench::seconds_since(start) * 1e6; }

// ---------------------------------------------------------------------------
// (a) spawn, wait and collect

platform::ProcessSpec exit_spec(const Options& options,
                                std::optional<std::chrono::nanoseconds> limit) {
  platform::ProcessSpec spec;
  spec.program = options.child;
  spec.args = {"exit"};
  // The only difference between the two specs that spawn_section times, so the gap between their
  // rows is the cost of having a time limit.
  spec.time_limit = limit;
  return spec;
}

// One launcher run of the trivial child, checked; returns microseconds.
double launcher_exit_run(const platform::ProcessSpec& spec) {
  const auto start = Clock::now();
  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
      platform::run_process(spec);
  // The clock is read before the result is checked, so the checks below stay out of the figure.
  const double micros = micros_since(start);
  if (!result.ok()) bench::fail("run_process: " + result.error().error.describe());
  const auto& out = result.value();
  // Comparing with an optional holding 0 also rejects an absent exit code, not just a nonzero one.
  // A run that fails here ends the benchmark, so it cannot enter the medians.
  if (out.exit_code != std::optional<std::int32_t>(0) || out.timed_out || !out.out.empty() ||
      !out.err.empty()) {
    bench::fail("run_process: the child did not end cleanly with status 0 and no output");
  }
  return micros;
}

// The baseline for launcher_exit_run: the same child and the same timing, with the output counted
// rather than kept. Its median is the divisor of the "vs floor" column.
double floor_collect_run(const Options& options) {
  const auto start = Clock::now();
  const auto run = bench::floor_spawn_collect(options.child, {"exit"});
  const double micros = micros_since(start);
  if (!run) bench::fail(run.error().describe());
  if (run.value().exit_code != 0 || run.value().bytes != 0) {
    bench::fail("floor: the child did not end cleanly with status 0 and no output");
  }
  return micros;
}

// Starts and waits without collecting, so there is no output to check, only the status. The result
// appears as an info row and enters no target.
double floor_wait_run(const Options& options) {
  const auto start = Clock::now();
  const auto run = bench::floor_spawn_wait(options.child, {"exit"});
  const double micros = micros_since(start);
  if (!run) bench::fail(run.error().describe());
  if (run.value().exit_code != 0) bench::fail("floor: the child did not end with status 0");
  return micros;
}

// Runs python3 as `spec` says and reads the one count of nanoseconds it prints.
std::uint64_t python_nanos(const platform::ProcessSpec& spec, std::string_view what) {
  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
      platform::run_process(spec);
  if (!result.ok()) bench::fail("python3: " + result.error().error.describe());
  const auto& out = result.value();
  // A view into `result`, which lives until the function returns. The line ending that print adds
  // is cut off, as \n or \r\n, so that parse_count sees the digits alone.
  std::string_view text = out.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const auto nanos = bench::parse_count(text);
  // Python's sys.exit with a text writes it to standard error and ends with status 1, so the
  // message below carries the script's own reason.
  if (out.exit_code != std::optional<std::int32_t>(0) || !nanos) {
    bench::fail(std::string(what) + ": " + std::string(out.err));
  }
  return *nanos;
}

// Times `runs` runs of subprocess.run(capture_output=True) inside python3 and
// returns its median in microseconds.
std::optional<double> python_exit_run(const Options& options) {
  if (options.python.empty()) return std::nullopt;
  // The clock runs inside python3, so the interpreter's own start is not counted. Twenty untimed
  // runs come first, as in spawn_section, and an even number of runs takes the mean of the two
  // middle times.
  static constexpr std::string_view kScript =
      "import subprocess, sys, time\n"
      "child, runs = sys.argv[1], int(sys.argv[2])\n"
      "def once():\n"
      "    t = time.perf_counter()\n"
      "    r = subprocess.run([child, 'exit'], capture_output=True)\n"
      "    t = time.perf_counter() - t\n"
      "    if r.returncode != 0 or r.stdout or r.stderr:\n"
      "        sys.exit('child did not end cleanly')\n"
      "    return t\n"
      "for _ in range(20):\n"
      "    once()\n"
      "times = sorted(once() for _ in range(runs))\n"
      "mid = len(times) // 2\n"
      "m = times[mid] if len(times) % 2 else (times[mid - 1] + times[mid]) / 2\n"
      "print(int(m * 1e9))\n";
  platform::ProcessSpec spec;
  spec.program = options.python;
  spec.args = {"-c", std::string(kScript), options.child, decimal(options.runs)};
  // Nanoseconds to microseconds: a median of 0.002 s is printed as 2000000 and returned as 2000.0.
  return static_cast<double>(python_nanos(spec, "python3 did not report a figure")) / 1e3;
}

// Warms up, times the methods in turn, then prints the table and the two targets. Without a floor
// the launcher is still timed, but its ratios read "n/a" and the floor target "not measured".
void spawn_section(const Options& options) {
  const auto no_limit = exit_spec(options, std::nullopt);
  const auto with_limit = exit_spec(options, std::chrono::seconds(60));
  const bool have_floor = bench::floor_available();

  // Warm the page cache and the allocator first.
  for (int i = 0; i < 20; ++i) {
    // The returned times are dropped here; only the runs of the batches below count.
    launcher_exit_run(no_limit);
    launcher_exit_run(with_limit);
    if (have_floor) {
      floor_collect_run(options);
      floor_wait_run(options);
    }
  }
  // Interleave the methods in small batches so that a change in machine load
  // touches all of them alike.
  std::vector<double> launcher_plain, launcher_limit, floor_collect, floor_wait;
  constexpr std::uint64_t kBatch = 10;
  for (std::uint64_t done = 0; done < options.runs; done += kBatch) {
    // The last batch takes what is left: 25 runs go as 10, 10 and 5. The loop condition keeps
    // `done` below `runs`, so the unsigned subtraction cannot wrap.
    const std::uint64_t n = std::min(kBatch, options.runs - done);
    for (std::uint64_t i = 0; i < n; ++i) launcher_plain.push_back(launcher_exit_run(no_limit));
    for (std::uint64_t i = 0; i < n; ++i) launcher_limit.push_back(launcher_exit_run(with_limit));
    if (!have_floor) continue;
    for (std::uint64_t i = 0; i < n; ++i) floor_collect.push_back(floor_collect_run(options));
    for (std::uint64_t i = 0; i < n; ++i) floor_wait.push_back(floor_wait_run(options));
  }
  // Python takes all its runs in a single process, so they cannot be interleaved with the batches
  // above and follow them instead.
  const std::optional<double> python = python_exit_run(options);

  // Without a floor the list is empty and this value goes unused: `ratio`, the floor rows and the
  // floor verdict each test have_floor first.
  const double floor = bench::median(floor_collect);
  // Time over floor time, so lower is better here; the capture table divides the other way round.
  const auto ratio = [&](double value) {
    return have_floor ? fixed(value / floor, 2) + "x" : std::string("n/a");
  };
  bench::Table table({"method", "median µs/run", "min µs/run", "vs floor"});
  if (have_floor) {
    table.add({"floor: posix_spawn, 3 pipes, poll, waitpid", fixed(floor, 1),
               fixed(bench::minimum(floor_collect), 1), "1.00x"});
    table.add({"(info) posix_spawn + waitpid, no pipes", fixed(bench::median(floor_wait), 1),
               fixed(bench::minimum(floor_wait), 1), ratio(bench::median(floor_wait))});
  }
  table.add({"run_process, no time limit", fixed(bench::median(launcher_plain), 1),
             fixed(bench::minimum(launcher_plain), 1), ratio(bench::median(launcher_plain))});
  table.add({"run_process, 60 s time limit", fixed(bench::median(launcher_limit), 1),
             fixed(bench::minimum(launcher_limit), 1), ratio(bench::median(launcher_limit))});
  // The script reports just its median, so the minimum column stays blank.
  if (python) {
    table.add(
        {"python3 subprocess.run(capture_output=True)", fixed(*python, 1), "", ratio(*python)});
  }
  print("(a) spawn, wait and collect a child that exits at once (" + decimal(options.runs) +
        " runs per method)\n");
  print(table.render());

  // The slower of the two variants is judged, so a target is met only when the launcher meets it
  // both with and without a time limit.
  const double worst = std::max(bench::median(launcher_plain), bench::median(launcher_limit));
  if (have_floor) {
    // With a floor of 800 µs the limit is 840 µs: a worst median of 832 µs passes and is shown as
    // 1.04x.
    print("  target: run_process within 1.05x of the floor: " +
          std::string(bench::verdict(worst <= 1.05 * floor)) + " (" + fixed(worst / floor, 2) +
          "x)\n");
  } else {
    print("  target: run_process within 1.05x of the floor: not measured (no floor here)\n");
  }
  if (python) {
    // The factor is python's time over the launcher's: 3000 µs against 1000 µs prints 3.00x
    // faster.
    print("  target: run_process faster than python3: " +
          std::string(bench::verdict(worst < *python)) + " (" + fixed(*python / worst, 2) +
          "x faster)\n");
  } else {
    print("  target: run_process faster than python3: not measured (no python3)\n");
  }
  print("\n");
}

// ---------------------------------------------------------------------------
// (b) capture throughput and memory, for a small, a medium and a large output

// One capture size: the child writes `bytes` in blocks of `block`, `runs`
// times per method.
struct CaptureSize {
  std::uint64_t bytes;
  // Must not be zero, since stdout_share divides by it.
  std::uint64_t block;
  std::uint64_t runs;
};

// Works out how many bytes of a split run belong on standard output; the caller takes the
// remainder as standard error's share. For 10 bytes in blocks of 4, the blocks are 4, 4 and 2, so
// standard output gets 4 + 2 = 6 and standard error 4.
std::uint64_t stdout_share(const CaptureSize& size) {
  // Blocks alternate, the first to standard output.
  const std::uint64_t full = size.bytes / size.block;
  const std::uint64_t rest = size.bytes % size.block;
  // Rounds up, because standard output has the first block: of three full blocks it gets two.
  std::uint64_t out = (full + 1) / 2 * size.block;
  // The short last block follows `full` whole ones, so it falls to standard output when that
  // number is even, and to standard error when it is odd.
  if (rest != 0 && full % 2 == 0) out += rest;
  return out;
}

// True for empty input as well, so callers compare the sizes separately.
bool all_x(std::string_view bytes) { return bytes.find_first_not_of('x') == std::string::npos; }

struct CaptureFigures {
  std::vector<double> seconds;
  // Stays absent when no run gave a peak figure, which the table shows as "n/a" rather than as
  // zero.
  std::optional<std::uint64_t> worst_peak;  // bytes above the resident size before the run
};

// Keeps the largest peak of the runs. A run without a figure changes nothing, so one missing
// reading does not erase the earlier ones.
void note_peak(CaptureFigures& figures, const std::optional<std::uint64_t>& peak) {
  if (!peak) return;
  figures.worst_peak = std::max(figures.worst_peak.value_or(0), *peak);
}

// Resets the peak and returns the resident size before a run, if both work.
std::optional<std::uint64_t> start_memory_watch() {
  // The reset has to work before the resident size is worth reading: otherwise the peak could stem
  // from an earlier, larger run, and peak_since would charge it to this one.
  if (!bench::reset_peak_resident()) return std::nullopt;
  return bench::memory_status().resident;
}

std::optional<std::uint64_t> peak_since(const std::optional<std::uint64_t>& resident_before) {
  const auto peak = bench::memory_status().peak_resident;
  if (!resident_before || !peak) return std::nullopt;
  // Clamped at zero because the values are unsigned and a peak below the earlier size would wrap
  // around. With 50 MiB before and a peak of 90 MiB, the result is 40 MiB.
  return *peak > *resident_before ? *peak - *resident_before : 0;
}

std::vector<std::string> split_args(const CaptureSize& size) {
  return {"split", decimal(size.bytes), decimal(size.block)};
}

// One timed capture of the split child. The memory watch starts before the clock and the peak is
// read after it stops, so reading /proc adds nothing to the measured time.
void launcher_capture_run(const Options& options, const CaptureSize& size,
                          CaptureFigures& figures) {
  platform::ProcessSpec spec;
  spec.program = options.child;
  spec.args = split_args(size);
  // Bounds a child that hangs; a run that reaches the limit is rejected below through `timed_out`.
  spec.time_limit = std::chrono::minutes(10);
  const auto before = start_memory_watch();
  const auto start = Clock::now();
  platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
      platform::run_process(spec);
  figures.seconds.push_back(bench::seconds_since(start));
  // Read straight after the run, before the checks and their messages can allocate anything that
  // would raise the peak.
  note_peak(figures, peak_since(before));
  if (!result.ok()) bench::fail("run_process: " + result.error().error.describe());
  const auto& out = result.value();
  const std::uint64_t expected_out = stdout_share(size);
  // Each stream must have its exact share, so bytes that ended up on the wrong stream are caught
  // even when the total is right. For 1 MiB in 64 KiB blocks, 16 blocks alternate and each stream
  // must hold 512 KiB.
  if (out.exit_code != std::optional<std::int32_t>(0) || out.timed_out ||
      out.out.size() != expected_out || out.err.size() != size.bytes - expected_out ||
      !all_x(out.out) || !all_x(out.err)) {
    bench::fail("run_process: the capture is incomplete or wrong (stdout " +
                decimal(out.out.size()) + " bytes, stderr " + decimal(out.err.size()) + " bytes)");
  }
}

// The baseline for a capture: the same number of bytes, but all on standard output and read
// through one pipe. `keep` selects what happens to the bytes, so one function serves the dropping,
// appending and reserving rows.
void floor_capture_run(const Options& options, const CaptureSize& size, bench::Keep keep,
                       CaptureFigures& figures) {
  const auto before = start_memory_watch();
  const auto start = Clock::now();
  auto run = bench::floor_read_one_pipe(
      options.child, {"out", decimal(size.bytes), decimal(size.block)}, kMiB, keep, size.bytes);
  figures.seconds.push_back(bench::seconds_since(start));
  note_peak(figures, peak_since(before));
  if (!run) bench::fail(run.error().describe());
  // The count is checked in each mode, the content only when the bytes were kept: with Keep::Drop
  // there is nothing to compare.
  if (run.value().exit_code != 0 || run.value().bytes != size.bytes ||
      (keep != bench::Keep::Drop &&
       (run.value().kept.size() != size.bytes || !all_x(run.value().kept)))) {
    bench::fail("floor: the child's output is incomplete");
  }
}

// The median seconds per run of subprocess.run(capture_output=True) inside
// python3 for the same child and size.
std::optional<double> python_capture_seconds(const Options& options, const CaptureSize& size) {
  if (options.python.empty()) return std::nullopt;
  // Only the subprocess.run call lies between the clock readings. `del r` releases one capture
  // before the next run starts, since `r` would otherwise hold the old bytes until the new ones
  // replaced them.
  static constexpr std::string_view kScript =
      "import subprocess, sys, time\n"
      "child, size, block, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])\n"
      "times = []\n"
      "for _ in range(runs):\n"
      "    t = time.perf_counter()\n"
      "    r = subprocess.run([child, 'split', str(size), block], capture_output=True)\n"
      "    times.append(time.perf_counter() - t)\n"
      "    if r.returncode != 0 or len(r.stdout) + len(r.stderr) != size:\n"
      "        sys.exit('capture incomplete')\n"
      "    del r\n"
      "times.sort()\n"
      "mid = len(times) // 2\n"
      "m = times[mid] if len(times) % 2 else (times[mid - 1] + times[mid]) / 2\n"
      "print(int(m * 1e9))\n";
  platform::ProcessSpec spec;
  spec.program = options.python;
  spec.args = {"-c",
               std::string(kScript),
               options.child,
               decimal(size.bytes),
               decimal(size.block),
               decimal(size.runs)};
  // The script prints nanoseconds; unlike python_exit_run, this returns seconds, the unit of
  // CaptureFigures.
  return static_cast<double>(python_nanos(spec, "python3 did not report a capture figure")) / 1e9;
}

std::string mib_text(std::uint64_t bytes) {
  return fixed(static_cast<double>(bytes) / static_cast<double>(kMiB), 1);
}

// Uses the largest unit that divides the size exactly, so nothing is rounded: 4096 gives "4 KiB",
// 1.5 MiB gives "1536 KiB" and 1000 gives "1000 B".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) return decimal(bytes / kMiB) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return decimal(bytes / 1024) + " KiB";
  return decimal(bytes) + " B";
}

std::string memory_verdict(std::uint64_t captured, const std::optional<std::uint64_t>& peak) {
  const std::string what =
      "  target: peak memory at most 1.2 x captured + 16 MiB for " + mib_text(captured) + " MiB";
  if (!peak) return what + ": not measured (no peak figure)\n";
  // The fixed 16 MiB leaves room for costs that do not grow with the output. For 1024 MiB
  // captured, the limit is 1.2 x 1024 + 16 = 1244.8 MiB.
  const double allowed = 1.2 * static_cast<double>(captured) + 16.0 * static_cast<double>(kMiB);
  return what + " (" + fixed(allowed / static_cast<double>(kMiB), 1) +
         " MiB): " + std::string(bench::verdict(static_cast<double>(*peak) <= allowed)) + " (" +
         mib_text(*peak) + " MiB, " +
         fixed(static_cast<double>(*peak) / static_cast<double>(captured), 2) + " x captured)\n";
}

// Adds one row: the method's median rate and time per run (and its best
// time, when there are several runs), against the floor's median.
void add_row(bench::Table& table, const std::string& method, const CaptureSize& size,
             const std::vector<double>& seconds, std::optional<double> floor_seconds,
             const std::optional<std::uint64_t>& peak) {
  const double median_seconds = bench::median(seconds);
  // 1024 MiB with a median of 0.5 s gives 2048 MiB/s.
  const double rate = static_cast<double>(size.bytes) / kMiB / median_seconds;
  // The ratio is the floor's time over the method's, so higher is better and a value above 1 means
  // faster than the floor. Since the size is the same, it equals the ratio of the rates.
  table.add({size_text(size.bytes), method, fixed(rate, 0), fixed(median_seconds * 1e3, 3),
             seconds.size() > 1 ? fixed(bench::minimum(seconds) * 1e3, 3) : std::string(),
             floor_seconds ? fixed(*floor_seconds / median_seconds, 2) + "x" : std::string("n/a"),
             peak ? mib_text(*peak) : std::string("n/a")});
}

// The launcher against the floor for one size; the floor's median seconds
// per run (none without a floor) and the launcher's.
struct SizeResult {
  // Left absent when there is no floor; add_row then writes "n/a" and capture_section reports the
  // target as not measured.
  std::optional<double> floor_seconds;
  double launcher_seconds = 0;
  // Kept whole because capture_section needs its worst peak for the memory verdict after the row
  // has been added.
  CaptureFigures launcher;
};

// Runs both methods for one size, adds their rows and returns the medians. The floor drops its
// bytes while the launcher keeps them, so the comparison includes the launcher's cost of storing
// the output.
SizeResult measure_size(const Options& options, const CaptureSize& size, bench::Table& table) {
  const bool have_floor = bench::floor_available();
  SizeResult result;
  CaptureFigures floor;
  // Interleaved, so that a change in machine load touches both alike.
  for (std::uint64_t run = 0; run < size.runs; ++run) {
    launcher_capture_run(options, size, result.launcher);
    if (have_floor) floor_capture_run(options, size, bench::Keep::Drop, floor);
  }
  result.launcher_seconds = bench::median(result.launcher.seconds);
  if (have_floor) {
    // Set before either row is added, as both use it; the floor's own row therefore reads 1.00x.
    result.floor_seconds = bench::median(floor.seconds);
    add_row(table, "floor: read loop over one pipe, 1 MiB buffer, bytes dropped", size,
            floor.seconds, result.floor_seconds, floor.worst_peak);
  }
  add_row(table, "run_process, stdout and stderr", size, result.launcher.seconds,
          result.floor_seconds, result.launcher.worst_peak);
  return result;
}

// The large size's extra rows: the floor keeping its bytes, the launcher just
// past the size, python3.
// Returns the memory verdict for the size just past.
std::string large_extras(const Options& options, const CaptureSize& size,
                         const SizeResult& measured, bench::Table& table) {
  const auto floor = measured.floor_seconds;
  if (bench::floor_available()) {
    CaptureFigures append, reserved;
    // These two show what keeping the bytes costs the plain loop, which the dropping floor leaves
    // out. They are interleaved for the same reason as in measure_size.
    for (std::uint64_t run = 0; run < size.runs; ++run) {
      floor_capture_run(options, size, bench::Keep::Append, append);
      floor_capture_run(options, size, bench::Keep::Reserved, reserved);
    }
    add_row(table, "(info) the floor's loop appending to a growing string", size, append.seconds,
            floor, append.worst_peak);
    add_row(table, "(info) the floor's loop appending to a string reserved up front", size,
            reserved.seconds, floor, reserved.worst_peak);
  }
  // Growth strategies show their worst peak just past a power of two, which
  // the exact size may happen to miss.
  const CaptureSize past{size.bytes + 2 * size.block, size.block, 1};
  CaptureFigures launcher_past;
  launcher_capture_run(options, past, launcher_past);
  // No floor run has this size, so no ratio is given, and with a single run the minimum column is
  // blank.
  add_row(table, "(info) run_process, " + mib_text(past.bytes) + " MiB, one run", past,
          launcher_past.seconds, std::nullopt, launcher_past.worst_peak);
  if (const auto python = python_capture_seconds(options, size)) {
    // The list holds one value, python's own median, so add_row's median returns it unchanged and
    // leaves the minimum blank.
    add_row(table, "python3 subprocess.run(capture_output=True) (median in python)", size,
            {*python}, floor, std::nullopt);
  }
  return memory_verdict(past.bytes, launcher_past.worst_peak);
}

void capture_section(const Options& options) {
  // A quarter of the spawn runs, but at least five: 400 gives 100, while 10 would give 2 and is
  // raised to 5.
  const std::uint64_t small_runs = std::max<std::uint64_t>(options.runs / 4, 5);
  // The small sizes cap the block, as the default of 1 MiB would exceed the first and make the
  // second a single write. A smaller --block still applies to all three.
  const CaptureSize sizes[] = {
      {4 * 1024, std::min<std::uint64_t>(options.block, 4 * 1024), small_runs},
      {kMiB, std::min<std::uint64_t>(options.block, 64 * 1024), small_runs},
      {options.bytes, options.block, options.reps},
  };
  print(
      "(b) capture: the child writes each size split over stdout and stderr (the floor's child: "
      "stdout only), in blocks of at most " +
      mib_text(options.block) +
      " MiB; runs per "
      "method: " +
      decimal(small_runs) + " for the small sizes, " + decimal(options.reps) +
      " for the large one; peak: the worst, above the resident size before the run\n");
  bench::Table table(
      {"size", "method", "median MiB/s", "median ms/run", "min ms/run", "vs floor", "peak MiB"});
  // Collected rather than printed at once, because the table is complete only after the last size
  // and the verdicts are to follow it.
  std::vector<std::string> verdicts;
  for (const CaptureSize& size : sizes) {
    const SizeResult measured = measure_size(options, size, table);
    const std::string what =
        "  target: run_process at least 0.8x of the floor for " + size_text(size.bytes) + ": ";
    if (measured.floor_seconds) {
      // Floor time over launcher time: 0.40 s against 0.44 s is 0.91x and meets the target of
      // 0.8x.
      const double ratio = *measured.floor_seconds / measured.launcher_seconds;
      verdicts.push_back(what + std::string(bench::verdict(ratio >= 0.8)) + " (" + fixed(ratio, 2) +
                         "x)\n");
    } else {
      verdicts.push_back(what + "not measured (no floor here)\n");
    }
    // Picks the large size by its address, not its value, since --bytes may equal a small size.
    // This needs the loop variable to be a reference: a copy would never match.
    if (&size == &sizes[2]) {
      verdicts.push_back(memory_verdict(size.bytes, measured.launcher.worst_peak));
      // Adds its rows to the same table, so it has to run before the table is rendered.
      verdicts.push_back(large_extras(options, size, measured, table));
    }
  }
  print(table.render());
  for (const std::string& line : verdicts) print(line);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, ahead of the launches in both sections.
  platform::process_startup();
  // The views point into argv, which lasts as long as the program. The first entry, the program's
  // name, is skipped.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const Options options = parse_options(args);
  print("launcher benchmark: child " + options.child + "\n\n");
  spawn_section(options);
  capture_section(options);
  return 0;
}
