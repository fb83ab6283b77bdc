// The home directory of a user as the password file records it. Private to
// platform/posix.
#ifndef PLATFORM_POSIX_PASSWD_H
#define PLATFORM_POSIX_PASSWD_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The home directory of the first entry for `uid` in `text`, the contents of a
// password file: lines "name:password:uid:gid:comment:home:shell". Lines that
// are empty, start with '#', '+' or '-', have fewer than seven fields or a uid
// that is not a decimal number are passed over. The first entry for the uid
// decides: none, or an empty home field, gives nullopt.
std::optional<std::string> passwd_home_directory(std::string_view text, std::uint64_t uid);

}  // namespace platform

#endif  // PLATFORM_POSIX_PASSWD_H
