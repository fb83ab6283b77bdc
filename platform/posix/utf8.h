// Strict UTF-8 validation for the POSIX layer (text from the environment and
// the system is bytes here).
#ifndef PLATFORM_POSIX_UTF8_H
#define PLATFORM_POSIX_UTF8_H

#include <string_view>

namespace platform::posix {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, no
// code point above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

}  // namespace platform::posix

#endif  // PLATFORM_POSIX_UTF8_H
