// The Win32 system calls of a run (see process_os.h). Private to platform.
#ifndef PLATFORM_WIN32_PROCESS_CALLS_H
#define PLATFORM_WIN32_PROCESS_CALLS_H

#include <windows.h>

#include "platform/process_os.h"

namespace platform::process_os {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  // ReadFile of `stream`'s pipe, overlapped; called by the stream's reader
  // thread only.
  virtual BOOL read(Stream stream, HANDLE pipe, void* buffer, DWORD size,
                    OVERLAPPED* overlapped) const;
};

}  // namespace platform::process_os

#endif  // PLATFORM_WIN32_PROCESS_CALLS_H
