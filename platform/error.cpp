// The OS-independent half of platform errors: kind names and descriptions.
#include "platform/error.h"

#include <charconv>

namespace platform {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other: return "Other";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::MountPointLeft: return "MountPointLeft";
  }
  // Reached only by a value outside the enumerators. With no default label above, compilers can
  // warn when a new kind lacks its case.
  return "Other";
}

Error non_os_error(ErrorKind kind, std::string operation, std::string message) {
  return Error{kind, std::move(operation), 0, std::move(message)};
}

// An empty operation drops its colon too. The clock error with code 0 gives "read the wall clock:
// the clock reads earlier than 1970 (kind: Other, os error 0)".
std::string Error::describe() const {
  std::string text;
  if (!operation.empty()) {
    text += operation;
    text += ": ";
  }
  text += message.empty() ? std::string("unknown error") : message;
  text += " (kind: ";
  text += error_kind_name(kind);
  text += ", os error ";
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code);
  (void)ec;  // 24 bytes always hold a 64-bit number
  // to_chars writes no terminating null, so `end` bounds the text; the longest code takes 20
  // characters, sign included.
  text.append(digits, end);
  text += ')';
  return text;
}

}  // namespace platform
