// Errors of operating-system calls, and a small result type for the platform layer.
#ifndef PLATFORM_ERROR_H
#define PLATFORM_ERROR_H

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// What kind of failure an OS error code stands for, where callers must tell
// kinds apart (an existing name while creating a directory, a thread limit, ...).
enum class ErrorKind {
  Other,
  NotFound,
  AlreadyExists,
  PermissionDenied,
  WouldBlock,
  BrokenPipe,
  InvalidData,
  TimedOut,
};

// "NotFound", "AlreadyExists", ... as written in diagnostics.
const char* error_kind_name(ErrorKind kind);

// A failed operating-system call: what was attempted, the OS code and its message.
struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string operation;  // e.g. "create directory /tmp/.tmpAb12Cd"
  std::int64_t code = 0;  // errno on POSIX, GetLastError() on Windows
  std::string message;    // the system's text for `code`

  // "{operation}: {message} (kind: {Kind}, os error {code})"
  std::string describe() const;
};

// The kind an OS error code (errno / GetLastError()) stands for.
ErrorKind error_kind_of(std::int64_t code);

// Builds an Error from the calling thread's last OS error (errno / GetLastError()).
Error last_os_error(std::string operation);
// Builds an Error from an explicit OS code.
Error os_error(std::string operation, std::int64_t code);

// Either a value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error)
      : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace platform

#endif  // PLATFORM_ERROR_H
