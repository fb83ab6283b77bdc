// Measures the removal of a directory tree (platform::fs::remove_tree, the walk
// that removes every sandbox home) against the shape of the tree: a chain of
// nested directories N levels deep beside a flat directory of N
// subdirectories, for several N. A walk whose cost is linear in the entries
// removes both in about the same time; one that rebuilds each level's path
// from the root grows with the square of the depth.
// Prints the figures (median wall and processor time of each removal, and the
// wall time of building the chain, which opens each level relative to the one
// above as the walk does: what the system charges for that alone). Exits 0
// when it could measure, 2 when a step failed.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_util.h"
#include "platform/fs.h"
#include "platform/testing/chain.h"
#include "platform/thread.h"
#include "runner/env_lookup.h"
#include "runner/exec/worker.h"

namespace {

using bench::Clock;
using bench::decimal;
using bench::fixed;
using bench::print;

struct Options {
  std::vector<std::uint64_t> sizes{1000, 2000, 4000, 8000, 10000};
  std::uint64_t reps = 3;  // removals per shape and size
  bool chain = true;
  bool flat = true;
};

constexpr std::string_view kUsage =
    "usage: removal_bench [--sizes N,N,...] [--reps N] [--shapes chain,flat]\n"
    "  --sizes   depths of the chains and entry counts of the flat trees\n"
    "            (default 1000,2000,4000,8000,10000)\n"
    "  --shapes  which trees to measure (default both; a walk that is slow on\n"
    "            one shape can be measured on the other alone)\n";

std::vector<std::uint64_t> parse_sizes(std::string_view text) {
  std::vector<std::uint64_t> sizes;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    sizes.push_back(bench::positive_count("--sizes", text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (sizes.empty()) bench::fail("--sizes needs at least one size");
  return sizes;
}

Options parse_options(const std::vector<std::string_view>& args) {
  Options options;
  bench::parse_options(args, kUsage, [&options](std::string_view name, std::string_view value) {
    if (name == "--sizes") {
      options.sizes = parse_sizes(value);
    } else if (name == "--reps") {
      options.reps = bench::positive_count(name, value);
    } else if (name == "--shapes") {
      options.chain = value.find("chain") != std::string_view::npos;
      options.flat = value.find("flat") != std::string_view::npos;
      if (!options.chain && !options.flat) bench::fail("--shapes names neither chain nor flat");
    } else {
      return false;
    }
    return true;
  });
  return options;
}

void make_root(const std::string& root) {
  if (auto made = platform::fs::create_directory(root); !made) bench::fail(made.error().describe());
}

// `depth` nested directories "d" below `root`, each made relative to the one
// above it, so that neither the path's length nor the system's path limit
// bounds the depth.
void make_chain(const std::string& root, std::uint64_t depth) {
  make_root(root);
  if (auto made = platform::make_chain(root, depth); !made) bench::fail(made.error().describe());
}

// `count` empty subdirectories side by side below `root`.
void make_flat(const std::string& root, std::uint64_t count) {
  make_root(root);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto made = platform::fs::create_directory(platform::fs::join(root, decimal(i))); !made) {
      bench::fail(made.error().describe());
    }
  }
}

// The medians of `reps` removals of trees that `make` builds: wall time, and
// the processor time of this process (on a loaded machine the wall time
// mostly measures the others).
struct Timing {
  double build = -1;  // wall time of building the tree
  double wall = -1;
  double cpu = -1;
};

// One removal of `root`, timed, on a thread with the stack a test worker
// gets (SUITE_MIN_STACK), where the suite removes a sandbox home.
struct Removal {
  double wall = 0;
  double cpu = 0;
  std::string error;  // empty when it succeeded
};

Removal remove_on_worker_stack(const std::string& root, std::size_t stack_size) {
  Removal removal;
  auto thread = platform::Thread::start("removal", stack_size, [&root, &removal] {
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    auto removed = platform::fs::remove_tree(root);
    removal.cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    removal.wall = bench::seconds_since(start);
    if (!removed) removal.error = removed.error().describe();
  });
  if (!thread) bench::fail(thread.error().describe());
  thread.value().join();
  return removal;
}

Timing time_removal(const std::string& root, std::uint64_t size, std::uint64_t reps,
                    std::size_t stack_size, void (*make)(const std::string&, std::uint64_t)) {
  std::vector<double> build;
  std::vector<double> wall;
  std::vector<double> cpu;
  for (std::uint64_t rep = 0; rep < reps; ++rep) {
    const auto build_start = Clock::now();
    make(root, size);
    build.push_back(bench::seconds_since(build_start));
    const Removal removal = remove_on_worker_stack(root, stack_size);
    if (!removal.error.empty()) bench::fail(removal.error);
    if (platform::fs::may_exist(root)) bench::fail("the removal left " + root);
    wall.push_back(removal.wall);
    cpu.push_back(removal.cpu);
  }
  return Timing{bench::median(build), bench::median(wall), bench::median(cpu)};
}

// std::clock on Windows counts wall time, not processor time.
#ifdef _WIN32
constexpr const char* kCpuCaveat = " (on Windows the C library's clock, which counts wall time)";
#else
constexpr const char* kCpuCaveat = "";
#endif

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  const std::string work = bench::make_work_directory("fdi-removal-bench-");
  const std::string root = platform::fs::join(work, "tree");
  const std::size_t stack_size = runner::worker_stack_size(runner::process_env());
  print("tree removal: medians of " + decimal(options.reps) +
        " removals per row, wall and processor seconds, each on a thread of " +
        decimal(stack_size) + " bytes of stack (a test worker's, SUITE_MIN_STACK)\n" +
        "build: wall seconds to build the chain, one level at a time relative to the one above "
        "(not part of the removal)\n" +
        "cpu: this process's processor time" + kCpuCaveat + "\n\n");
  // Each row is printed as soon as it is measured: a slow walk shows its
  // figures for the small trees before it reaches the large ones.
  constexpr std::size_t kWidth = 12;
  const auto ratio = [](double chain, double flat) {
    return bench::pad_left(chain >= 0 && flat > 0 ? fixed(chain / flat, 1) : std::string("-"),
                           kWidth);
  };
  const auto figure = [](double seconds) {
    return bench::pad_left(seconds < 0 ? std::string("-") : fixed(seconds, 3), kWidth);
  };
  std::string header = bench::pad_right("entries", 9);
  for (const char* column : {"chain build", "chain wall", "chain cpu", "flat wall", "flat cpu",
                             "wall ratio", "cpu ratio"}) {
    header += bench::pad_left(column, kWidth);
  }
  print(header + "\n");
  for (const std::uint64_t size : options.sizes) {
    const Timing chain =
        options.chain ? time_removal(root, size, options.reps, stack_size, make_chain) : Timing{};
    const Timing flat =
        options.flat ? time_removal(root, size, options.reps, stack_size, make_flat) : Timing{};
    print(bench::pad_right(decimal(size), 9) + figure(chain.build) + figure(chain.wall) +
          figure(chain.cpu) + figure(flat.wall) + figure(flat.cpu) + ratio(chain.wall, flat.wall) +
          ratio(chain.cpu, flat.cpu) + "\n");
  }
  if (auto removed = platform::fs::remove_tree(work); !removed) {
    bench::fail(removed.error().describe());
  }
  return 0;
}
