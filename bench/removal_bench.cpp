// Measures the removal of a directory tree (platform::fs::remove_tree, the walk
// that removes every sandbox home) against the shape of the tree: a chain of
// nested directories N levels deep beside a flat directory of N
// subdirectories, for several N. A walk whose cost is linear in the entries
// removes both in about the same time; one that rebuilds each level's path
// from the root grows with the square of the depth.
// Prints the figures (median wall time of each removal; building the tree is
// not timed). Exits 0 when it could measure, 2 when a step failed.
#include <cstdint>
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
};

constexpr std::string_view kUsage =
    "usage: removal_bench [--sizes N,N,...] [--reps N]\n"
    "  --sizes  depths of the chains and entry counts of the flat trees\n"
    "           (default 1000,2000,4000,8000,10000)\n";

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
    } else {
      return false;
    }
    return true;
  });
  return options;
}

// A fresh directory of our own in the temporary-files directory.
std::string make_work_directory() {
  auto temp = platform::fs::temp_directory();
  if (!temp) bench::fail(temp.error().describe());
  std::uint64_t random = 0;
  if (auto r = platform::fs::os_random(&random, sizeof random); !r)
    bench::fail(r.error().describe());
  const std::string path = platform::fs::join(temp.value(), "fdi-removal-bench-" + decimal(random));
  if (auto r = platform::fs::create_directory(path); !r) bench::fail(r.error().describe());
  return path;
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

// The median seconds of `reps` removals of trees that `make` builds.
double time_removal(const std::string& root, std::uint64_t size, std::uint64_t reps,
                    void (*make)(const std::string&, std::uint64_t)) {
  std::vector<double> seconds;
  for (std::uint64_t rep = 0; rep < reps; ++rep) {
    make(root, size);
    const auto start = Clock::now();
    auto removed = platform::fs::remove_tree(root);
    seconds.push_back(bench::seconds_since(start));
    if (!removed) bench::fail(removed.error().describe());
    if (platform::fs::exists(root)) bench::fail("the removal left " + root);
  }
  return bench::median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
  const std::string work = make_work_directory();
  const std::string root = platform::fs::join(work, "tree");
  print("tree removal: median wall time of " + decimal(options.reps) +
        " removals per row (building the tree not timed)\n\n");
  bench::Table table({"entries", "chain (s)", "flat (s)", "chain / flat"});
  for (const std::uint64_t size : options.sizes) {
    const double chain = time_removal(root, size, options.reps, make_chain);
    const double flat = time_removal(root, size, options.reps, make_flat);
    table.add({decimal(size), fixed(chain, 3), fixed(flat, 3),
               flat > 0 ? fixed(chain / flat, 1) : std::string("-")});
  }
  print(table.render());
  if (auto removed = platform::fs::remove_tree(work); !removed) {
    bench::fail(removed.error().describe());
  }
  return 0;
}
