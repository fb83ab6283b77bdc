// The wall clock on POSIX.
#include <time.h>

#include "platform/clock.h"

namespace platform {

Result<base::UInt128> wall_clock_nanos() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return last_os_error("read the wall clock");
  // The conversion to unsigned below would turn a negative second count into a huge time, so a
  // clock before 1970 stops here.
  if (now.tv_sec < 0) return clock_before_epoch();
  return base::nanoseconds_from(static_cast<std::uint64_t>(now.tv_sec),
                                static_cast<std::uint64_t>(now.tv_nsec));
}

}  // namespace platform
