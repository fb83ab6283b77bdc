// Errors of operating-system calls, and the result type used throughout.
#ifndef PLATFORM_ERROR_H
#define PLATFORM_ERROR_H

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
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
  MountPointLeft,  // a removal left a mount point in place (not an OS error)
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
// Builds an Error that no OS call reported (code 0): what was attempted, of
// what kind the failure is, and the text that says what went wrong.
Error non_os_error(ErrorKind kind, std::string operation, std::string message);

namespace result_detail {
// What an error of type E of the result R is made from, rather than a value of
// type T: U is neither R nor E, makes an E and does not make a T.
template <typename U, typename R, typename T, typename E>
concept error_source =
    !std::is_same_v<std::remove_cvref_t<U>, R> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
    std::is_constructible_v<E, U&&> && !std::is_constructible_v<T, U&&>;
}  // namespace result_detail

// Either a value or an error: the one way a function of the platform layer,
// the runner or the suite's support code hands back a value that may instead
// be a failure.
//  - Result<T> (E = Error) where the failure is an operating-system call that
//    failed: the Error names the operation and carries the OS code.
//  - Result<T, E> with an error type of the caller's own where the failure is
//    something else (a command-line value that does not parse, a run of a child
//    that could not be completed, a file in the wrong format); E is a
//    std::variant of the failures when the caller must tell several apart.
//  - Result<void, E> for a step that can fail and hands back nothing.
// A std::variant of its own is only for a choice between outcomes that are
// not all failures (a command line that asks for a run, or for the help text),
// never for "a value, or why there is none"; nor is std::optional<E>.
// The one exception to Result: a helper that must not allocate (one that runs
// on the way out of a process short of memory or descriptors, or in a signal
// handler) cannot build an Error, whose texts allocate. It is noexcept and
// hands back a bool or an enum of its outcomes, with errno (GetLastError())
// telling why a system call failed; its caller, where it may allocate, makes
// the Error.
// An exception is right only where a failure must unwind code that cannot
// pass a Result on: a failing check inside a test body (TestFailure), a write
// that fails inside a reporter (IoError), a fatal error that ends the run from
// deep inside it (FatalError), and an allocation that fails. Each is caught at
// one boundary and becomes a report or a Result there. A parser may leave its
// own recursion by throwing, as long as the exception never leaves the
// function that hands back its Result.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>,
                "a value and an error of the same type cannot be told apart");

 public:
  Result(T value)
      : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error)
      : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
  // An error made from what E is made of (one of a variant's alternatives, a
  // message for a text error), when it would not make a value as well.
  template <result_detail::error_source<Result, T, E> U>
  explicit(!std::is_convertible_v<U&&, E>) Result(U&& error)  // NOLINT(google-explicit-constructor)
      : v_(std::in_place_index<1>, std::forward<U>(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  // The value, or `fallback` where there is an error.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  bool operator==(const Result&) const = default;

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  template <result_detail::error_source<Result, void, E> U>
  explicit(!std::is_convertible_v<U&&, E>) Result(U&& error)  // NOLINT(google-explicit-constructor)
      : error_(std::in_place, std::forward<U>(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return error_.value(); }
  const E& error() const& { return error_.value(); }
  E&& error() && { return std::move(error_).value(); }

  bool operator==(const Result&) const = default;

 private:
  std::optional<E> error_;
};

}  // namespace platform

#endif  // PLATFORM_ERROR_H
