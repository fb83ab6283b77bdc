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

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner::capture {

// The bytes one test printed. Shared by the worker, which writes, and the
// completed test, which receives a copy.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  // Appends `text` without copying it: the buffer holds it with its other
  // holders (a failure message the exception carries too).
  void append_shared(std::shared_ptr<const std::string> text);
  // Notes, without allocating, that what was to be written here next could
  // not be made for want of memory: the copy shows kDetailsLost there.
  void mark_details_lost() noexcept;
  std::string copy() const;

  // For the abort path only: writes the bytes to standard output without
  // allocating; false when the lock cannot be taken at once. The lock then
  // stays held for good.
  bool write_forever_for_abort() noexcept;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
  // Texts held shared, each with the size bytes_ had when it was appended.
  std::vector<std::pair<std::size_t, std::shared_ptr<const std::string>>> shared_;
  static constexpr std::size_t kNotLost = static_cast<std::size_t>(-1);
  std::size_t lost_at_ = kNotLost;  // where kDetailsLost goes, in bytes_
};

// The line that stands for details that could not be written (out of memory).
inline constexpr std::string_view kDetailsLost = "\nfailure details lost: out of memory\n";

// Whether the calling thread's output goes to a capture buffer.
bool capturing() noexcept;
// Appends `text` to the calling thread's capture buffer without copying it;
// nothing without a buffer.
void capture_shared(std::shared_ptr<const std::string> text);

// Writes kDetailsLost, without allocating, to the calling thread's capture
// buffer (marked there) or to standard error when there is none.
void note_details_lost() noexcept;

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
