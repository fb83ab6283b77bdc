// An independent, deliberately plain UTF-8 decoder for the fuzz targets'
// properties: it checks every sequence against the table of well-formed byte
// sequences of the Unicode standard (Table 3-7).
#ifndef FUZZ_UTF8_ORACLE_H
#define FUZZ_UTF8_ORACLE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace fuzz::utf8 {

// The scalar value at `pos` and its length, nullopt when the bytes there do
// not start a well-formed sequence.
struct Decoded {
  char32_t scalar;
  std::size_t length;
};
inline std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) -> unsigned {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0x100u;
  };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return Decoded{b0, 1};
  auto cont = [&](std::size_t i, unsigned lo, unsigned hi) {
    return byte(i) >= lo && byte(i) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1, 0x80, 0xBF)) {
    return Decoded{((b0 & 0x1Fu) << 6) | (byte(1) & 0x3Fu), 2};
  }
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1, lo, hi) && cont(2, 0x80, 0xBF)) {
    return Decoded{((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu), 3};
  }
  lo = b0 == 0xF0 ? 0x90 : 0x80;
  hi = b0 == 0xF4 ? 0x8F : 0xBF;
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF)) {
    return Decoded{((b0 & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
                       (byte(3) & 0x3Fu),
                   4};
  }
  return std::nullopt;
}

inline bool valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::optional<Decoded> d = decode_at(s, pos);
    if (!d) return false;
    pos += d->length;
  }
  return true;
}

// Encoding is not under test here; the project's encoder serves.
using base::utf8::append;

}  // namespace fuzz::utf8

#endif  // FUZZ_UTF8_ORACLE_H
