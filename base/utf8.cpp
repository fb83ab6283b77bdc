/*
 * Decodes and encodes UTF-8 one sequence at a time. Reading goes through decode_at, which asks
 * sequence_shape for the length and second-byte range, then gathers six bits from each later byte.
 * It takes at least one byte even on bad input, so the loops of is_valid and decode_lossy advance
 * and end.
 */
#include "base/utf8.h"

namespace base::utf8 {
namespace {

// The length of a sequence led by `lead` and the accepted range of its second
// byte (the standard's table of well-formed byte sequences); the later bytes
// are always 0x80..0xBF. Length 0 for a byte that cannot start a sequence.
int sequence_shape(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead < 0x80) return 1;
  // Continuation bytes cannot lead, and 0xC0 or 0xC1 could only encode values below 0x80, which
  // fit one byte.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) {
    // A lower second byte would be overlong: E0 9F BF would give 0x7FF, which fits two bytes.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
    return 3;
  }
  if (lead < 0xF5) {
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

Decoded decode_at(std::string_view bytes, std::size_t pos) {
  using Kind = Decoded::Kind;
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  unsigned char lo = 0;
  unsigned char hi = 0;
  const int length = sequence_shape(lead, lo, hi);
  if (length == 1) return {Kind::Valid, lead, 1};
  if (length == 0) return {Kind::Invalid, kReplacement, 1};
  // The lead byte carries 5, 4 or 3 payload bits for lengths 2, 3 and 4.
  char32_t value = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  std::size_t taken = 1;
  for (int i = 1; i < length; ++i, ++taken) {
    if (pos + taken == bytes.size()) return {Kind::Truncated, kReplacement, taken};
    const auto b = static_cast<unsigned char>(bytes[pos + taken]);
    // The offending byte is not counted, so decoding resumes on it: E2 82 78 gives length 2, then
    // 'x'.
    if (b < lo || b > hi) return {Kind::Invalid, kReplacement, taken};
    value = (value << 6) | (b & 0x3Fu);
    // Only the second byte can have a narrowed range.
    lo = 0x80;
    hi = 0xBF;
  }
  return {Kind::Valid, value, taken};
}

bool is_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.kind != Decoded::Kind::Valid) return false;
    pos += d.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.kind == Decoded::Kind::Valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      append(out, kReplacement);
    }
    pos += d.length;
  }
  return out;
}

// Picks the shortest form. U+20AC takes three bytes: E0|2, 80|02, 80|2C, that is E2 82 AC.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace base::utf8
