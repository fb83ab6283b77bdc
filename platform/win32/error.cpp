// Windows error codes as platform::Error values.
#include <windows.h>

#include <string>

#include "platform/error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// Several codes fold into one kind, so callers can branch on the kind while the exact code stays
// in Error::code. A code not listed here becomes Other.
ErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_ENVVAR_NOT_FOUND: return ErrorKind::NotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return ErrorKind::AlreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT: return ErrorKind::PermissionDenied;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return ErrorKind::BrokenPipe;
    case ERROR_INVALID_DATA:
    case ERROR_NO_UNICODE_TRANSLATION: return ErrorKind::InvalidData;
    case ERROR_TIMEOUT:
    // A wait function's return value, distinct from ERROR_TIMEOUT, though both mean the time ran
    // out.
    case WAIT_TIMEOUT:
    case ERROR_SEM_TIMEOUT: return ErrorKind::TimedOut;
    case ERROR_MAX_THRDS_REACHED: return ErrorKind::WouldBlock;
    default: return ErrorKind::Other;
  }
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With ALLOCATE_BUFFER the function stores a pointer to its own allocation through this
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
  // %1 in the text, as no arguments are passed for them.
  const DWORD len =
      FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (len == 0 || buffer == nullptr) return "unknown error";
  std::wstring text(buffer, len);
  LocalFree(buffer);
  // System messages end in ".\r\n"; the description adds its own context.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    // "Access is denied.\r\n" becomes "Access is denied".
    text.pop_back();
  }
  if (text.empty()) return "unknown error";
  return win32::to_utf8(text);
}

}  // namespace

ErrorKind error_kind_of(std::int64_t code) { return kind_of(static_cast<DWORD>(code)); }

// The kind and the message come from the low 32 bits of the code, while the Error keeps the full
// value.
Error os_error(std::string operation, std::int64_t code) {
  const auto dword = static_cast<DWORD>(code);
  Error e;
  e.kind = kind_of(dword);
  e.operation = std::move(operation);
  e.code = code;
  e.message = system_message(dword);
  return e;
}

Error last_os_error(std::string operation) {
  // Read before os_error runs, since its FormatMessageW call can overwrite the thread's last
  // error.
  const DWORD code = GetLastError();
  return os_error(std::move(operation), static_cast<std::int64_t>(code));
}

}  // namespace platform
