// Runs of a child process through system calls that stand in for the
// system's own (the launcher takes them as a dependency): the child's end
// watched by polling where the system could watch it otherwise, and a read of
// standard output that fails. For the tests of the launcher only.
#ifndef PLATFORM_TESTING_PROCESS_FAULTS_H
#define PLATFORM_TESTING_PROCESS_FAULTS_H

#include "platform/error.h"
#include "platform/process.h"

namespace platform::testing {

// How the end of the child is watched, where the system offers a choice.
enum class ExitWatch {
  Auto,     // the best the system offers (Linux 5.3+: a pidfd)
  Polling,  // POSIX: a short poll() timeout and a non-reaping check
};

// A failure made to happen at the first read of standard output.
enum class ReadFault {
  None,
  Error,        // the read fails with the system's I/O error code
  OutOfMemory,  // the room for the bytes cannot be allocated
};

// The system's code for an I/O error (EIO; ERROR_READ_FAULT).
extern const int kReadFaultCode;

// run_process with the exit watch `watch` and the read fault `fault`.
Result<ProcessOutput, ProcessFailure> run_process_with(const ProcessSpec& spec, ExitWatch watch,
                                                       ReadFault fault = ReadFault::None);

}  // namespace platform::testing

#endif  // PLATFORM_TESTING_PROCESS_FAULTS_H
