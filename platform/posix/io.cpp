// Standard streams on POSIX.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io.h"

namespace platform {
namespace {

int fd_of(StdStream stream) { return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

void process_startup() {
  // Without this, writing a report into a closed pipe (`suite | head -n 1`)
  // kills the process instead of failing the write with EPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

Result<void> write_std(StdStream stream, std::string_view bytes) {
  const int fd = fd_of(stream);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_os_error(stream == StdStream::Out ? "write to standard output"
                                                    : "write to standard error");
    }
    if (written == 0) {
      return os_error(
          stream == StdStream::Out ? "write to standard output" : "write to standard error", EIO);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void write_std_raw(StdStream stream, const char* data, std::size_t size) noexcept {
  const int fd = fd_of(stream);
  const int saved = errno;
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  errno = saved;
}

}  // namespace platform
