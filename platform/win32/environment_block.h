// The environment block a Windows child process is created with. Private to
// platform/win32.
#ifndef PLATFORM_WIN32_ENVIRONMENT_BLOCK_H
#define PLATFORM_WIN32_ENVIRONMENT_BLOCK_H

#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::win32 {

// A CREATE_UNICODE_ENVIRONMENT block: the entries of `current` (a block as
// GetEnvironmentStringsW gives it) with `changes` applied in order, a name
// replacing any entry of the same name without regard to case, sorted by name
// without regard to case as the system expects, ending in two NULs.
// A change no block can carry: its name is empty or holds '=' or a NUL, or
// its value holds a NUL.
struct InvalidEnvironmentChange {
  std::string name;
  bool operator==(const InvalidEnvironmentChange&) const = default;
};
Result<std::wstring, InvalidEnvironmentChange> build_environment_block(
    const wchar_t* current, const std::vector<std::pair<std::string, std::string>>& changes);

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_ENVIRONMENT_BLOCK_H
