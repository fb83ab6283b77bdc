/*
 * Walks the bytes once, a sequence at a time: the lead byte fixes the length and the range allowed
 * for the second byte.
 */
#include "platform/posix/utf8.h"

namespace platform::posix {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0u) == 0x80u; };
  while (i < n) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // bounds of the second byte (Unicode Table 3-7)
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 80 80 would be an overlong NUL, and ED A0 80 the surrogate U+D800.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte, C0 or C1 (overlong ASCII), or F5 and above.
      return false;
    }
    if (i + 1 >= n || at(i + 1) < low || at(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      // Also fails past the end: E2 82 alone stops here at k = 2.
      if (!continuation(i + k)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace platform::posix
