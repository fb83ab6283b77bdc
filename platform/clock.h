// The wall clock.
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#include "base/uint128.h"
#include "platform/error.h"

namespace platform {

// Nanoseconds from 1970-01-01T00:00:00Z to now, read with the finest wall clock
// the system offers (GetSystemTimePreciseAsFileTime on Windows, so a multiple of
// 100 there). An error when the clock cannot be read or reads earlier than
// the epoch.
Result<base::UInt128> wall_clock_nanos();

// The error for a wall clock that reads earlier than the epoch.
Error clock_before_epoch();

}  // namespace platform

#endif  // PLATFORM_CLOCK_H
