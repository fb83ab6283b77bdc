// Builds without the POSIX floor: every measurement reports it as unavailable.
#include "bench/spawn_floor.h"

namespace bench {
namespace {

// The three measuring functions below all return this same error, so a caller sees one wording
// whichever measurement it asked for.
platform::Error unavailable() {
  platform::Error error;
  error.operation = "measure the spawn floor";
  error.message = "not available on this platform";
  return error;
}

}  // namespace

// startup_bench asks this before it starts any program and exits with 0 on false, so there the
// errors below are never reached.
bool floor_available() { return false; }

platform::Result<FloorRun> floor_spawn_wait(const std::string&, const std::vector<std::string>&) {
  return unavailable();
}

platform::Result<FloorRun> floor_spawn_collect(const std::string&,
                                               const std::vector<std::string>&) {
  return unavailable();
}

platform::Result<FloorRun> floor_read_one_pipe(const std::string&, const std::vector<std::string>&,
                                               std::size_t, Keep, std::size_t) {
  return unavailable();
}

}  // namespace bench
