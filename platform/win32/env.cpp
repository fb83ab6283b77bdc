// Environment, command line and home directory on the Win32 API, all converted
// from UTF-16 to UTF-8.
#include <windows.h>
#include <shellapi.h>
#include <userenv.h>

#include "platform/env.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// The raw UTF-16 value of a variable; nullopt when it is not set.
std::optional<std::wstring> get_env_wide(std::string_view name) {
  // A NUL inside the name would end it early at c_str(), so "A\0B" would look up "A". Such names,
  // and those with '=', count as not set.
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::wstring wname = win32::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // The call returns 0 both for a missing variable and for an empty one, so a stale
    // ERROR_ENVVAR_NOT_FOUND must not survive to be read below.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set, empty
    }
    // On success n leaves out the terminator: 255 characters fit the first buffer, while 256 give
    // n = 257 and another round.
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator; the value may grow meanwhile
  }
}

}  // namespace

EnvValue get_env(std::string_view name) {
  auto wide = get_env_wide(name);
  if (!wide) return EnvValue::absent();
  auto utf8 = win32::to_utf8_strict(*wide);
  if (!utf8) return EnvValue::not_unicode();
  return EnvValue::of(std::move(*utf8));
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(win32::to_utf8(argv[i]));
  // The pointers and the strings share one allocation, so a single free releases them, after the
  // copies are made.
  LocalFree(argv);
  return out;
}

// The variable wins over the token's profile directory, which is asked for when USERPROFILE is
// unset, empty or not convertible to UTF-8.
std::optional<std::string> home_directory() {
  if (auto profile = get_env_wide("USERPROFILE"); profile && !profile->empty()) {
    if (auto utf8 = win32::to_utf8_strict(*profile)) return utf8;
  }
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  win32::Handle token(raw);
  DWORD size = 0;
  // With no buffer this call fails by design and only reports the needed size, so size is checked
  // instead of the result.
  GetUserProfileDirectoryW(token.get(), nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring dir(size, L'\0');
  if (!GetUserProfileDirectoryW(token.get(), dir.data(), &size)) return std::nullopt;
  // The size counts the terminator, which must not stay in the string.
  dir.resize(size > 0 ? size - 1 : 0);
  if (dir.empty()) return std::nullopt;
  return win32::to_utf8_strict(dir);
}

}  // namespace platform
