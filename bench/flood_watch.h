// Watching a program that floods: its peak memory, and how long it runs on
// after the child it starts has ended. POSIX only (bench/posix/flood_watch.cpp).
#ifndef BENCH_FLOOD_WATCH_H
#define BENCH_FLOOD_WATCH_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace bench {

struct FloodWatch {
  int exit_code = -1;               // -1 when the program ended without one
  std::uint64_t output_bytes = 0;   // what it wrote to standard output (counted, dropped)
  std::uint64_t peak_resident = 0;  // bytes: the largest resident size of it and its children
  double seconds = 0;               // from start to reaped exit
  // From the last moment a child of the program was seen running to the
  // program's exit; negative when no child was ever seen.
  double seconds_after_child = -1;
};

// Starts `program` with `args` and the environment changes `env` (standard
// input and standard error on the null device, standard output on a pipe read
// to its end), watches its children every millisecond, and waits for it.
platform::Result<FloodWatch> watch_flood(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace bench

#endif  // BENCH_FLOOD_WATCH_H
