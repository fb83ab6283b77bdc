// Last words before the process aborts, and stack backtraces.
#ifndef PLATFORM_CRASH_H
#define PLATFORM_CRASH_H

#include <string>

namespace platform {

// Called on the crashing thread when a fatal signal (POSIX: SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) or an unhandled structured exception (Windows)
// arrives. After it returns the process dies with the original cause.
using FatalHandler = void (*)() noexcept;

// Installs `handler` for the fatal conditions above; nullptr restores the
// defaults. Only one handler is installed at a time.
void set_fatal_handler(FatalHandler handler);

// A stack backtrace of the calling thread, one frame per line, each line ending
// in a line feed. `full` asks for every frame, including the runtime's own.
std::string capture_backtrace(bool full);

}  // namespace platform

#endif  // PLATFORM_CRASH_H
