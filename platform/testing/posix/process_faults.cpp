// The POSIX stand-ins for the launcher's system calls.
#include <cerrno>
#include <new>

#include "platform/posix/process_calls.h"
#include "platform/testing/process_faults.h"

namespace platform::testing {
namespace {

// Overrides two of the launcher's calls and forwards to the real ones whenever no fault or polling
// is asked for.
class FaultyCalls final : public process_os::SystemCalls {
 public:
  FaultyCalls(ExitWatch watch, ReadFault fault) : watch_(watch), fault_(fault) {}

  ssize_t read(process_os::Stream stream, int fd, void* buffer, std::size_t size) const override {
    if (stream == process_os::Stream::Out && fault_ != ReadFault::None) {
      // The fault is disarmed before it strikes, so it hits only the first read of standard
      // output; reads of other streams pass through and leave it armed.
      const ReadFault fault = fault_;
      fault_ = ReadFault::None;
      if (fault == ReadFault::OutOfMemory) throw std::bad_alloc();
      errno = kReadFaultCode;
      return -1;
    }
    return SystemCalls::read(stream, fd, buffer, size);
  }

  int open_pidfd(pid_t pid) const override {
    // With Polling, -1 reports that no pidfd could be had, without asking the system.
    return watch_ == ExitWatch::Polling ? -1 : SystemCalls::open_pidfd(pid);
  }

 private:
  ExitWatch watch_;
  // Mutable because read() is const yet must clear it.
  mutable ReadFault fault_;  // read by the run's one thread
};

}  // namespace

const int kReadFaultCode = EIO;

Result<ProcessOutput, ProcessFailure> run_process_with(const ProcessSpec& spec, ExitWatch watch,
                                                       ReadFault fault) {
  // A local object suffices, as the run takes place within this call.
  const FaultyCalls calls(watch, fault);
  return process_os::run(spec, calls);
}

}  // namespace platform::testing
