// The wall clock from the Win32 API.
#include <windows.h>

#include "platform/clock.h"

namespace platform {

Result<base::UInt128> wall_clock_nanos() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // 100 ns units between 1601-01-01 and 1970-01-01.
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  if (ticks < kUnixEpoch) return clock_before_epoch();
  const std::uint64_t since = ticks - kUnixEpoch;
  const std::uint64_t seconds = since / 10'000'000ULL;
  const std::uint64_t nanos = (since % 10'000'000ULL) * 100ULL;
  return base::nanoseconds_from(seconds, nanos);
}

}  // namespace platform
