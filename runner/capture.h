// Per-thread output capture and thread names.
//
// While a test body runs with capture on, everything it prints through the
// print facility (print.h) and the failure notice of a failing check
// (failure_notice.h) land in that test's CaptureBuffer, in write order. Without
// a buffer the bytes go to the console.
//
// Process-wide piece kept here: the id of the process's first thread (named
// "main" in notices).
#ifndef RUNNER_CAPTURE_H
#define RUNNER_CAPTURE_H

#include <mutex>
#include <string>
#include <string_view>

namespace runner::capture {

// The bytes one test printed. Shared by the worker, which writes, and the
// completed test, which receives a copy.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  std::string copy() const;

  // For the abort path only: the bytes without allocating, or nullptr when the
  // lock cannot be taken at once. On success the lock stays held for good.
  const std::string* lock_forever_for_abort() noexcept;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

// Directs the calling thread's captured output into `buffer` (nullptr: the
// console again). The caller keeps the buffer alive until it sets another.
void set_thread_capture(CaptureBuffer* buffer) noexcept;

// Detaches the calling thread's buffer without touching reference counts and
// returns it (nullptr if none). Async-signal-safe: used while the process is
// about to abort.
CaptureBuffer* detach_thread_capture_for_abort() noexcept;

// The name the calling thread carries in failure notices. The caller keeps the
// characters alive for as long as the thread may write a notice.
void set_thread_name(std::string_view name) noexcept;
// The calling thread's name: as set, else "main" for the process's first
// thread, else "<unnamed>".
std::string current_thread_name();
// The same without allocating, for the abort path.
std::string_view current_thread_name_for_abort() noexcept;

}  // namespace runner::capture

#endif  // RUNNER_CAPTURE_H
