// Writing to the process's standard streams.
#ifndef PLATFORM_IO_H
#define PLATFORM_IO_H

#include <string_view>

#include "platform/error.h"

namespace platform {

// One-time process start-up: a write into a closed pipe must fail with
// ErrorKind::BrokenPipe instead of ending the process (POSIX ignores SIGPIPE);
// Windows puts the console into UTF-8 output.
void process_startup();

enum class StdStream { Out, Err };

// Writes all bytes to standard output or standard error, retrying short writes
// and interrupted calls. On a Windows console the UTF-8 text is shown as such.
Result<void> write_std(StdStream stream, std::string_view bytes);

// Async-signal-safe best-effort write (no allocation, no locks, errors ignored),
// for use while the process is about to abort.
void write_std_raw(StdStream stream, const char* data, std::size_t size) noexcept;

}  // namespace platform

#endif  // PLATFORM_IO_H
