// The system calls a Win32 run reads its output through. A run takes them from
// its caller (run_process: the system's own); a caller may hand over others
// that stand in for the system. Private to platform.
#ifndef PLATFORM_WIN32_PROCESS_CALLS_H
#define PLATFORM_WIN32_PROCESS_CALLS_H

#include <windows.h>

#include "platform/process_os.h"

namespace platform::process_os {

class SystemCalls {
 public:
  SystemCalls() = default;
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;
  virtual ~SystemCalls() = default;

  // ReadFile of `stream`'s pipe, overlapped. Called by the stream's reader
  // thread only.
  virtual BOOL read(Stream stream, HANDLE pipe, void* buffer, DWORD size,
                    OVERLAPPED* overlapped) const;
};

}  // namespace platform::process_os

#endif  // PLATFORM_WIN32_PROCESS_CALLS_H
