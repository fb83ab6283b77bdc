// The cost of a flood, in two settings.
//
// One case (the default): the suite runs the case psyche_download_appends_pending_commune
// against the stand-in with the fault flood-stdout:N (N bytes on the tool's
// standard output, then exit 2) and the output limit off, so the case fails
// quoting the whole output in its message. With --case scan_emits_file_drop_event,
// whose message quotes standard error only, the flood is quoted by the note
// before the notice. Prints the suite's peak resident memory beside the target
// (2.5 times the output plus 64 MiB) and its time after the tool has ended
// beside the time of one pass over the output (a copy of N bytes, measured
// here): the cost of each byte the suite keeps.
//
// Every case (--flood stdout|stderr|both): the suite runs all its cases with
// --test-threads 5 against a tool that writes to that output without end
// (flood-endless), with the output limit of --limit (default: the suite's own,
// 16 MiB). Prints the suite's peak resident memory (target: 1 GiB), the size
// of its report (target: 512 MiB) and its wall time. Never run it with
// --limit none: the flood then takes all the memory there is.
//
// Exits 0 when it could measure (whatever the verdict), 2 when a run failed.
#include <cstring>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "bench/flood_watch.h"

namespace {

using bench::fixed;
using bench::print;

#define BENCH_DEFAULT_CASE "psyche_download_appends_pending_commune"
constexpr std::string_view kCase = BENCH_DEFAULT_CASE;
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::string suite = BENCH_SUITE_PATH;
  std::string test_case = std::string(kCase);
  std::uint64_t bytes = std::uint64_t{1} << 30;
  std::uint64_t runs = 1;
  std::string flood;  // every case: the flooded output(s)
  std::string limit;  // SUITE_OUTPUT_LIMIT; empty: unset (every case) or none (one case)
};

constexpr std::string_view kUsage =
    "usage: flood_bench [--suite PATH] [--case NAME] [--bytes N] [--runs N] [--limit SIZE]\n"
    "       flood_bench --flood stdout|stderr|both [--suite PATH] [--runs N] [--limit SIZE]\n"
    "  --suite  the suite, built against the stand-in (default: this build's)\n"
    "  --case   the case that fails on the flood (default: " BENCH_DEFAULT_CASE
    ")\n"
    "  --bytes  the tool's output in bytes (default 1 GiB)\n"
    "  --runs   runs; the figures are those of the run with the lowest peak\n"
    "  --flood  every case at once against a tool that floods that output without end\n"
    "  --limit  SUITE_OUTPUT_LIMIT for the suite (default: none for one case, the\n"
    "           suite's default for every case)\n";

Options parse_options(const std::vector<std::string_view>& args) {
  Options options;
  bench::parse_options(args, kUsage,
                       {{"--suite", &options.suite},
                        {"--case", &options.test_case},
                        {"--bytes", &options.bytes},
                        {"--runs", &options.runs},
                        {"--flood", &options.flood},
                        {"--limit", &options.limit}});
  if (!options.flood.empty() && options.flood != "stdout" && options.flood != "stderr" &&
      options.flood != "both") {
    bench::fail("--flood takes stdout, stderr or both");
  }
  return options;
}

// Seconds for one copy of `bytes` bytes into fresh memory: the unit the time
// after the tool is weighed in.
double one_pass_seconds(std::uint64_t bytes) {
  std::string source(bytes, 'x');
  const auto start = bench::Clock::now();
  std::string copy(source);
  const double seconds = bench::seconds_since(start);
  if (copy.size() != source.size() || std::memcmp(copy.data(), source.data(), 16) != 0) {
    bench::fail("the copy went wrong");
  }
  return seconds;
}

// The run of the lowest peak of `runs` runs of the suite with `args` and `env`;
// `check` says why a run's outcome is not the one measured, or nothing.
template <typename Check>
bench::FloodWatch lowest_peak(const Options& options, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              Check&& check) {
  std::optional<bench::FloodWatch> best;
  for (std::uint64_t i = 0; i < options.runs; ++i) {
    auto watch = bench::watch_flood(options.suite, args, env);
    if (!watch) bench::fail(watch.error().describe());
    const bench::FloodWatch& w = watch.value();
    if (const std::optional<std::string> wrong = check(w)) bench::fail(*wrong);
    if (!best || w.peak_resident < best->peak_resident) best = w;
  }
  return *best;
}

std::string outcome(const bench::FloodWatch& w) {
  return "status " + std::to_string(w.exit_code) + ", " + bench::decimal(w.output_bytes) +
         " bytes of report";
}

void one_case(const Options& options) {
  const std::string fault = "flood-stdout:" + bench::decimal(options.bytes);
  const bench::FloodWatch best = lowest_peak(
      options, {"--exact", options.test_case, "--test-threads", "1"},
      {{"RUV_STANDIN_FAULT", fault},
       {"SUITE_KEEP_SANDBOX", "0"},
       {"SUITE_OUTPUT_LIMIT", options.limit.empty() ? "none" : options.limit}},
      [&](const bench::FloodWatch& w) -> std::optional<std::string> {
        if (w.exit_code == 101 && w.output_bytes >= options.bytes && w.seconds_after_child >= 0) {
          return std::nullopt;
        }
        return "the case did not fail quoting the flood (" + outcome(w) + ")";
      });
  const double output_mib = static_cast<double>(options.bytes) / kMiB;
  const double peak_mib = static_cast<double>(best.peak_resident) / kMiB;
  const double target_mib = 2.5 * output_mib + 64;
  const double pass = one_pass_seconds(options.bytes);
  bench::Table table({"figure", "value", "target"});
  table.add({"case", options.test_case, ""});
  table.add({"tool output (MiB)", fixed(output_mib, 1), ""});
  table.add({"report written (MiB)", fixed(static_cast<double>(best.output_bytes) / kMiB, 1), ""});
  table.add(
      {"suite peak resident (MiB)", fixed(peak_mib, 1),
       "<= " + fixed(target_mib, 1) + " " + std::string(bench::verdict(peak_mib <= target_mib))});
  table.add({"peak / output", fixed(peak_mib / output_mib, 2), ""});
  table.add({"suite wall time (s)", fixed(best.seconds, 2), ""});
  table.add({"time after the tool ended (s)", fixed(best.seconds_after_child, 2), ""});
  table.add({"one pass over the output (s)", fixed(pass, 3), ""});
  table.add({"time after the tool / one pass", fixed(best.seconds_after_child / pass, 1), ""});
  print(table.render());
}

void every_case(const Options& options) {
  constexpr double kPeakTargetMiB = 1024;
  constexpr double kReportTargetMiB = 512;
  std::vector<std::pair<std::string, std::string>> env = {
      {"RUV_STANDIN_FAULT", "flood-endless:" + options.flood}, {"SUITE_KEEP_SANDBOX", "0"}};
  if (!options.limit.empty()) env.emplace_back("SUITE_OUTPUT_LIMIT", options.limit);
  const bench::FloodWatch best =
      lowest_peak(options, {"--test-threads", "5"}, env,
                  [](const bench::FloodWatch& w) -> std::optional<std::string> {
                    if (w.exit_code == 101) return std::nullopt;
                    return "the cases did not fail (" + outcome(w) + ")";
                  });
  const double peak_mib = static_cast<double>(best.peak_resident) / kMiB;
  const double report_mib = static_cast<double>(best.output_bytes) / kMiB;
  bench::Table table({"figure", "value", "target"});
  table.add({"flooded output", options.flood, ""});
  table.add({"output limit", options.limit.empty() ? "the default" : options.limit, ""});
  table.add({"suite peak resident (MiB)", fixed(peak_mib, 1),
             "<= " + fixed(kPeakTargetMiB, 0) + " " +
                 std::string(bench::verdict(peak_mib <= kPeakTargetMiB))});
  table.add({"report written (MiB)", fixed(report_mib, 1),
             "<= " + fixed(kReportTargetMiB, 0) + " " +
                 std::string(bench::verdict(report_mib <= kReportTargetMiB))});
  table.add({"suite wall time (s)", fixed(best.seconds, 2), ""});
  print(table.render());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  if (options.flood.empty()) {
    one_case(options);
  } else {
    every_case(options);
  }
  return 0;
}
