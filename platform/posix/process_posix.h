// POSIX-only knobs of the process runner, for its own tests.
#ifndef PLATFORM_POSIX_PROCESS_POSIX_H
#define PLATFORM_POSIX_PROCESS_POSIX_H

#include "platform/process.h"

namespace platform::posix {

// How run_process learns that the child has ended.
enum class ExitWatch {
  Auto,     // a pidfd where the kernel offers one (Linux 5.3+), else Polling
  Polling,  // a short poll() timeout and a non-reaping waitid() check
};

// run_process with the exit watch chosen by the caller.
RunResult run_process_with(const ProcessSpec& spec, ExitWatch watch);

}  // namespace platform::posix

#endif  // PLATFORM_POSIX_PROCESS_POSIX_H
