// The lock that serialises report output on the standard streams with the
// abort guard: once the abort path has written a dying test's captured bytes,
// no report line may follow them.
//
// Process-wide by nature (the streams are). A spin lock on one atomic word
// rather than a mutex, because the abort path takes it from a signal handler
// or an unhandled-exception filter: an atomic exchange is safe there, a mutex
// is not, and it must also notice that the dying thread holds the lock itself.
#ifndef RUNNER_OUTPUT_LOCK_H
#define RUNNER_OUTPUT_LOCK_H

#include <chrono>

namespace runner {

// Held while the runner writes report bytes to standard output or standard
// error. Writers are few (the main thread), so waiting is a short sleep loop.
class OutputLockHold {
 public:
  OutputLockHold();
  ~OutputLockHold();
  OutputLockHold(const OutputLockHold&) = delete;
  OutputLockHold& operator=(const OutputLockHold&) = delete;
};

// How long the abort path waits for a writer before it writes anyway: a writer
// stuck on a full pipe must not keep a dying process alive for good.
inline constexpr std::chrono::milliseconds kAbortOutputWait{1000};

// For the abort path only: takes the output lock and never gives it back, so
// every later report write blocks until the process has died. Waits at most
// `wait` for the current holder; returns false when it gave up (the caller
// writes all the same). Immediate when the calling thread holds the lock.
bool take_output_lock_for_abort(std::chrono::milliseconds wait) noexcept;

}  // namespace runner

#endif  // RUNNER_OUTPUT_LOCK_H
