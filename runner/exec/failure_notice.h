// The failure notice: what a failing check or an escaped exception writes.
//
// Process-wide pieces kept here: the once-per-process backtrace hint flag and
// the backtrace setting, read once from SUITE_BACKTRACE.
#ifndef RUNNER_FAILURE_NOTICE_H
#define RUNNER_FAILURE_NOTICE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace runner::capture {

// "\nthread '{name}' ({tid}) panicked at {location}:\n{message}\n".
std::string format_failure_notice(std::string_view thread_name, std::uint64_t tid,
                                  std::string_view location, std::string_view message);

// What follows a failure notice: with SUITE_BACKTRACE unset or "0", the
// backtrace hint after the process's first notice and nothing after later
// ones; otherwise a backtrace of the calling thread ("full" for every frame).
// The short backtrace starts at the frame `raised_at` returns into (the code
// that raised the failure; null: the caller of this function) and ends at the
// test body's frame when the body runs under call_test_body.
std::string notice_trailer(const void* raised_at = nullptr);

// Runs a test body. The short backtrace of a failure inside it ends with the
// body's frame: this function's and the runner's below it are left out.
void call_test_body(void (*body)());

// The hint line written after the first failure notice of the process.
inline constexpr std::string_view kBacktraceHint =
    "note: set the environment variable SUITE_BACKTRACE=1 to display a backtrace\n";

// Writes the failure notice of the calling thread, followed by its trailer,
// into the thread's capture buffer, or to standard error when there is none.
// A notice that fits in 512 bytes is written in one piece. When the notice
// cannot be made for want of memory, kDetailsLost (capture.h) is written in
// its place, without allocating, and the allocation failure passes on.
void write_failure_notice(std::string_view location, std::string_view message);
// The same for a message the caller shares: a capture buffer holds it with
// the caller instead of copying it.
void write_failure_notice(std::string_view location,
                          const std::shared_ptr<const std::string>& message);

}  // namespace runner::capture

#endif  // RUNNER_FAILURE_NOTICE_H
