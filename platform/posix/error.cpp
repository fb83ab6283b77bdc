// Errors of POSIX calls: errno values, their kinds and their messages.
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace platform {
namespace {

ErrorKind kind_of(std::int64_t code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EAGAIN: return ErrorKind::WouldBlock;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return ErrorKind::WouldBlock;
#endif
    case EPIPE: return ErrorKind::BrokenPipe;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    default: return ErrorKind::Other;
  }
}

// strerror_r comes in two shapes (XSI returns int, GNU returns char*); overloads
// pick the message out of whichever the C library provides.
[[maybe_unused]] const char* message_from(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* message_from(const char* result, const char*) { return result; }

std::string message_of(std::int64_t code) {
  char buffer[256] = {};
  const char* text =
      message_from(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error";
  return text;
}

}  // namespace

ErrorKind error_kind_of(std::int64_t code) { return kind_of(code); }

Error os_error(std::string operation, std::int64_t code) {
  Error error;
  error.kind = kind_of(code);
  error.operation = std::move(operation);
  error.code = code;
  error.message = message_of(code);
  return error;
}

Error last_os_error(std::string operation) {
  const int code = errno;
  return os_error(std::move(operation), code);
}

}  // namespace platform
