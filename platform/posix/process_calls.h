// The POSIX system calls of a run (see process_os.h). Private to platform.
#ifndef PLATFORM_POSIX_PROCESS_CALLS_H
#define PLATFORM_POSIX_PROCESS_CALLS_H

#include <sys/types.h>

#include <cstddef>

#include "platform/process_os.h"

namespace platform::process_os {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  // read(2) of `stream`'s pipe, `fd`.
  virtual ssize_t read(Stream stream, int fd, void* buffer, std::size_t size) const;
  // A pidfd for `pid` (pidfd_open, Linux 5.3+), or -1 where there is none:
  // the child's end is then polled for.
  virtual int open_pidfd(pid_t pid) const;
};

}  // namespace platform::process_os

#endif  // PLATFORM_POSIX_PROCESS_CALLS_H
