// Last words before the process aborts, and stack backtraces.
#ifndef PLATFORM_CRASH_H
#define PLATFORM_CRASH_H

#include <cstdint>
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

// Ends the process at once the way a crash does, for programs that must
// crash on purpose: POSIX: abort() (SIGABRT). Windows: an access violation,
// whose code (0xC0000005) becomes the exit status; the exception goes to no
// just-in-time debugger, which would hold the process (wine starts one).
[[noreturn]] void crash_now() noexcept;

// Prepares the calling thread so that an overflow of its stack reaches the
// handler as FatalCause::StackOverflow with room left to run it: POSIX records
// the thread's stack bounds, Windows reserves stack for the handler. Called at
// the start of every thread whose code may overflow; best effort.
void prepare_thread_for_fatal_handler() noexcept;

// Where the short form of a backtrace starts and ends.
struct BacktraceSpan {
  // A return address into the frame the short form starts at (the frame that
  // raised the failure being reported); null: the caller of capture_backtrace.
  const void* first = nullptr;
  // The start address of the function whose frame ends the short form: that
  // frame and every frame below it are left out. 0: it runs to the end.
  std::uintptr_t base = 0;
};

// A stack backtrace of the calling thread, one frame per line, each line ending
// in a line feed: "  N: FUNCTION at FILE:LINE" where the line tables say so.
// `full` asks for every frame, including the capturing code's own and the
// thread's start; the short form keeps what `span` selects. (Windows names the
// program's own frames with its debug-help library and does not use `span`.)
std::string capture_backtrace(bool full, BacktraceSpan span = {});

}  // namespace platform

#endif  // PLATFORM_CRASH_H
