// The one UTF-8 codec of the suite: decoding with the standard's recommended
// replacement (one U+FFFD for each maximal subpart of an ill-formed sequence),
// validation and encoding. Plain text work, the same on every system.
#ifndef BASE_UTF8_H
#define BASE_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// What one decoding step found at a position.
struct Decoded {
  enum class Kind {
    Valid,      // a well-formed sequence: `value` is its code point
    Invalid,    // an ill-formed sequence: `length` is its maximal subpart
    Truncated,  // a sequence that the end of the input cuts short, but that
                // further bytes could still complete (`length` bytes of it)
  };
  Kind kind = Kind::Valid;
  char32_t value = kReplacement;  // the code point, or U+FFFD
  std::size_t length = 1;         // bytes taken, at least one
};

// Decodes the sequence that starts at `bytes[pos]` (pos < bytes.size()).
Decoded decode_at(std::string_view bytes, std::size_t pos);

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, no
// code point above U+10FFFF, no truncated sequence.
bool is_valid(std::string_view bytes);

// `bytes` decoded, each maximal ill-formed subpart (a truncated sequence at the
// end included) replaced by U+FFFD. Valid text comes back as it is.
std::string decode_lossy(std::string_view bytes);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
void append(std::string& out, char32_t c);

}  // namespace base::utf8

#endif  // BASE_UTF8_H
