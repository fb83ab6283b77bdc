// Interruption of the whole process: SIGINT, SIGTERM and SIGHUP on POSIX;
// Ctrl-C, Ctrl-Break and closing the console on Windows.
#ifndef PLATFORM_INTERRUPT_H
#define PLATFORM_INTERRUPT_H

#include "platform/error.h"

namespace platform {

// Runs on an ordinary thread (never inside a signal handler), so it may
// allocate, take locks and remove files. `what` names the interruption
// ("SIGINT", "Ctrl-C", ...).
using InterruptHandler = void (*)(const char* what) noexcept;

// Installs `handler` for the interruptions above (once per process; later
// calls replace the handler). When one arrives, the handler runs, then the
// process ends the way a shell expects of an interrupted program: POSIX
// restores the default action and re-raises the same signal; Windows ends with
// STATUS_CONTROL_C_EXIT. A second interruption while the handler runs ends the
// process at once, the same way. A signal that was ignored when the process
// started stays ignored.
Result<void> install_interrupt_handler(InterruptHandler handler);

}  // namespace platform

#endif  // PLATFORM_INTERRUPT_H
