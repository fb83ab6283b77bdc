// Wall clock and process id on POSIX.
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"

namespace platform {

std::optional<base::UInt128> wall_clock_nanos() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  if (now.tv_sec < 0) return std::nullopt;
  return base::nanoseconds_from(static_cast<std::uint64_t>(now.tv_sec),
                                static_cast<std::uint64_t>(now.tv_nsec));
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace platform
