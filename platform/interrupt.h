// Interruption of the whole process: SIGINT, SIGTERM and SIGHUP on POSIX;
// Ctrl-C, Ctrl-Break and closing the console on Windows.
#ifndef PLATFORM_INTERRUPT_H
#define PLATFORM_INTERRUPT_H

#include <cstdint>

#include "platform/error.h"

namespace platform {

// Copies of one interruption arrive together: `timeout`, CI runners and
// `kill -- -PGID` signal the process and then its process group, a few
// microseconds to milliseconds apart. An interruption that arrives less than
// this long after the first is such a copy and changes nothing; one that
// arrives later is a person asking again, and ends the process at once.
inline constexpr std::int64_t kRepeatedInterruptionMs = 500;

// Whether an interruption at `now_ms` (a monotonic clock) is a second one,
// the first having come at `first_ms` on the same clock.
constexpr bool is_second_interruption(std::int64_t first_ms, std::int64_t now_ms) {
  return now_ms - first_ms >= kRepeatedInterruptionMs;
}

// Runs on an ordinary thread (never inside a signal handler), so it may
// allocate, take locks and remove files. `what` names the interruption
// ("SIGINT", "Ctrl-C", ...).
using InterruptHandler = void (*)(const char* what) noexcept;

// Installs `handler` for the interruptions above (once per process; later
// calls replace the handler). When one arrives, the handler runs, then the
// process ends the way a shell expects of an interrupted program: POSIX
// restores the default action and re-raises the same signal; Windows ends with
// STATUS_CONTROL_C_EXIT. A second interruption while the handler runs (see
// is_second_interruption) ends the process at once, the same way; a copy of
// the first is ignored. A signal that was ignored when the process started
// stays ignored.
Result<void> install_interrupt_handler(InterruptHandler handler);

}  // namespace platform

#endif  // PLATFORM_INTERRUPT_H
