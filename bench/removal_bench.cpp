// Measures the removal of a directory tree (platform::fs::remove_tree, the walk
// that removes every sandbox home) against the shape of the tree: a chain of
// nested directories N levels deep beside a flat directory of N
// subdirectories, for several N. A walk whose cost is linear in the entries
// removes both in about the same time; one that rebuilds each level's path
// from the root grows with the square of the depth.
// Prints the figures (median wall and processor time of each removal;
// building the tree is not timed). Exits 0 when it could measure, 2 when a step failed.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_util.h"
#include "platform/fs.h"

namespace {

namespace stdfs = std::filesystem;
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

void check(const std::error_code& error, std::string_view what) {
  if (error) bench::fail(std::string(what) + ": " + error.message());
}

// `depth` nested directories "d" below `root`. Built from the current
// directory one level at a time, so no path grows past the system's limit.
void make_chain(const std::string& root, std::uint64_t depth) {
  std::error_code error;
  const stdfs::path start = stdfs::current_path(error);
  check(error, "read the current directory");
  stdfs::create_directory(root, error);
  check(error, "create " + root);
  stdfs::current_path(root, error);
  check(error, "enter " + root);
  for (std::uint64_t level = 0; level < depth; ++level) {
    stdfs::create_directory("d", error);
    check(error, "create a level");
    stdfs::current_path("d", error);
    check(error, "enter a level");
  }
  stdfs::current_path(start, error);
  check(error, "return to the start directory");
}

// `count` empty subdirectories side by side below `root`.
void make_flat(const std::string& root, std::uint64_t count) {
  std::error_code error;
  stdfs::create_directory(root, error);
  check(error, "create " + root);
  for (std::uint64_t i = 0; i < count; ++i) {
    stdfs::create_directory(stdfs::path(root) / decimal(i), error);
    check(error, "create an entry");
  }
}

// The medians of `reps` removals of trees that `make` builds: wall time, and
// the processor time of this process (on a loaded machine the wall time
// mostly measures the others).
struct Timing {
  double wall = -1;
  double cpu = -1;
};

Timing time_removal(const std::string& root, std::uint64_t size, std::uint64_t reps,
                    void (*make)(const std::string&, std::uint64_t)) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (std::uint64_t rep = 0; rep < reps; ++rep) {
    make(root, size);
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    auto removed = platform::fs::remove_tree(root);
    cpu.push_back(static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
    wall.push_back(bench::seconds_since(start));
    if (!removed) bench::fail(removed.error().describe());
    if (platform::fs::exists(root)) bench::fail("the removal left " + root);
  }
  return Timing{bench::median(wall), bench::median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  const std::string work = bench::make_work_directory("fdi-removal-bench-");
  const std::string root = platform::fs::join(work, "tree");
  print("tree removal: medians of " + decimal(options.reps) +
        " removals per row, wall and processor seconds (building the tree not timed)\n\n");
  // Each row is printed as soon as it is measured: a slow walk shows its
  // figures for the small trees before it reaches the large ones.
  constexpr std::size_t kWidth = 12;
  print(bench::pad_right("entries", 9) + bench::pad_left("chain wall", kWidth) +
        bench::pad_left("chain cpu", kWidth) + bench::pad_left("flat wall", kWidth) +
        bench::pad_left("flat cpu", kWidth) + bench::pad_left("cpu ratio", kWidth) + "\n");
  const auto figure = [](double seconds) {
    return bench::pad_left(seconds < 0 ? std::string("-") : fixed(seconds, 3), kWidth);
  };
  for (const std::uint64_t size : options.sizes) {
    const Timing chain =
        options.chain ? time_removal(root, size, options.reps, make_chain) : Timing{};
    const Timing flat = options.flat ? time_removal(root, size, options.reps, make_flat) : Timing{};
    const bool ratio = chain.cpu >= 0 && flat.cpu > 0;
    print(bench::pad_right(decimal(size), 9) + figure(chain.wall) + figure(chain.cpu) +
          figure(flat.wall) + figure(flat.cpu) +
          bench::pad_left(ratio ? fixed(chain.cpu / flat.cpu, 1) : std::string("-"), kWidth) +
          "\n");
  }
  if (auto removed = platform::fs::remove_tree(work); !removed) {
    bench::fail(removed.error().describe());
  }
  return 0;
}
