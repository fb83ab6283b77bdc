// The Win32 stand-ins for the launcher's system calls. Windows has one way to
// watch for the child's end.
#include <windows.h>

#include <new>

#include "platform/testing/process_faults.h"
#include "platform/win32/process_calls.h"

namespace platform::testing {
namespace {

class FaultyCalls final : public process_os::SystemCalls {
 public:
  explicit FaultyCalls(ReadFault fault) : fault_(fault) {}

  BOOL read(process_os::Stream stream, HANDLE pipe, void* buffer, DWORD size,
            OVERLAPPED* overlapped) const override {
    if (stream == process_os::Stream::Out && fault_ != ReadFault::None) {
      const ReadFault fault = fault_;
      fault_ = ReadFault::None;
      if (fault == ReadFault::OutOfMemory) throw std::bad_alloc();
      SetLastError(static_cast<DWORD>(kReadFaultCode));
      return FALSE;
    }
    return SystemCalls::read(stream, pipe, buffer, size, overlapped);
  }

 private:
  mutable ReadFault fault_;  // read by standard output's reader thread only
};

}  // namespace

const int kReadFaultCode = ERROR_READ_FAULT;

Result<ProcessOutput, ProcessFailure> run_process_with(const ProcessSpec& spec, ExitWatch,
                                                       ReadFault fault) {
  const FaultyCalls calls(fault);
  return process_os::run(spec, calls);
}

}  // namespace platform::testing
