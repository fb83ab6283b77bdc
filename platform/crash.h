// Last words before the process aborts, and stack backtraces.
#ifndef PLATFORM_CRASH_H
#define PLATFORM_CRASH_H

#include <string>

namespace platform {

// What brought the process down, as far as the fatal-condition hook can tell.
enum class FatalCause {
  Other,
  // The thread ran past the end of its stack (POSIX: a fault in or just below
  // the stack recorded by prepare_thread_for_fatal_handler; Windows: a stack
  // overflow exception).
  StackOverflow,
};

// Called on the crashing thread when a fatal signal (POSIX: SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) or an unhandled structured exception (Windows)
// arrives. After it returns the process dies with the original cause.
using FatalHandler = void (*)(FatalCause cause) noexcept;

// Installs `handler` for the fatal conditions above; nullptr restores the
// defaults. Only one handler is installed at a time. Installing also prepares
// the calling thread (prepare_thread_for_fatal_handler below).
void set_fatal_handler(FatalHandler handler);

// Prepares the calling thread so that an overflow of its stack reaches the
// handler as FatalCause::StackOverflow with room left to run it: POSIX records
// the thread's stack bounds, Windows reserves stack for the handler. Called at
// the start of every thread whose code may overflow; best effort.
void prepare_thread_for_fatal_handler() noexcept;

// A stack backtrace of the calling thread, one frame per line, each line ending
// in a line feed. `full` asks for every frame, including the runtime's own.
std::string capture_backtrace(bool full);

}  // namespace platform

#endif  // PLATFORM_CRASH_H
