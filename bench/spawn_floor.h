// The operating system's floor for starting a child and reading its output:
// the fewest system calls that do the job, with no threads, locks or process
// groups. The launcher benchmark measures the project's launcher against it.
// Only POSIX builds have it (bench/posix/spawn_floor.cpp); elsewhere
// `floor_available` is false and every call returns an error.
#ifndef BENCH_SPAWN_FLOOR_H
#define BENCH_SPAWN_FLOOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace bench {

bool floor_available();

struct FloorRun {
  int exit_code = -1;             // -1 when the child ended without one
  std::uint64_t bytes = 0;        // bytes read from the child's pipes
  std::string kept;               // the bytes themselves, when asked to keep them
  std::uint64_t page_faults = 0;  // the child's page faults, minor and major
};

// Starts `program` with `args`, the child's standard streams shared with this
// process, and waits for it.
platform::Result<FloorRun> floor_spawn_wait(const std::string& program,
                                            const std::vector<std::string>& args);

// Starts `program` with three fresh pipes as its standard streams, closes the
// write end of standard input at once, reads standard output and standard error
// to their end (both at once) and waits for the child. The bytes are counted
// and dropped.
platform::Result<FloorRun> floor_spawn_collect(const std::string& program,
                                               const std::vector<std::string>& args);

// Starts `program` with its standard output on one pipe (standard input and
// standard error on the null device) and reads that pipe to its end in a
// plain loop with a buffer of `buffer_size` bytes, then waits for the child.
// What becomes of the bytes:
enum class Keep {
  Drop,      // counted and dropped
  Append,    // appended to `FloorRun::kept`, which grows as std::string does
  Reserved,  // appended to `FloorRun::kept`, reserved up front for `expected` bytes
};
platform::Result<FloorRun> floor_read_one_pipe(const std::string& program,
                                               const std::vector<std::string>& args,
                                               std::size_t buffer_size, Keep keep,
                                               std::size_t expected = 0);

}  // namespace bench

#endif  // BENCH_SPAWN_FLOOR_H
