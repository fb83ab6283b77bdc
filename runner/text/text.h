// Text utilities shared by the reports and the check messages.
#ifndef RUNNER_TEXT_H
#define RUNNER_TEXT_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/uint128.h"
#include "base/utf8.h"

namespace runner {

// Whether `bytes` is well-formed UTF-8 (the platform layer's codec).
inline bool is_valid_utf8(std::string_view bytes) { return base::utf8::is_valid(bytes); }

// `bytes` decoded as UTF-8, each maximal ill-formed subpart replaced by U+FFFD
// (the Unicode standard's recommended practice). Valid text is returned as is.
using base::utf8::decode_lossy;

// `bytes` as UTF-8 text, copied only when they are not well-formed: a view of
// them when they are, else their lossy decoding (as decode_lossy), held here.
// The bytes must outlive the value. Neither copied nor moved (the view may
// point into the value itself).
class Utf8Text {
 public:
  explicit Utf8Text(std::string_view bytes);
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  std::string_view view() const noexcept { return decoded_ ? std::string_view(*decoded_) : bytes_; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text

 private:
  std::string_view bytes_;
  std::optional<std::string> decoded_;
};

// The quoted-text rendering of UTF-8 text: a double quote; the text with '"'
// and '\\' backslash-escaped, tab, CR, LF and NUL as \t \r \n \0, every other
// non-printable character or combining mark as \u{hex}; a double quote.
std::string quote_text(std::string_view text);

// JSON string escaping, byte by byte.
std::string json_escape(std::string_view text);

// One-line CDATA sections for a JUnit document.
std::string cdata_wrap(std::string_view text);

// Appends `value` in lowercase hexadecimal, without leading zeros ("0" for 0).
void append_hex(std::string& out, std::uint32_t value);

// Unsigned and signed decimal text.
std::string decimal(std::uint64_t value);
std::string decimal(std::int64_t value);
std::string decimal(base::UInt128 value);

// A duration in seconds with exactly `decimals` decimals, rounded to nearest
// from the exact double value ("0.512", "12.34").
std::string seconds_fixed(std::chrono::nanoseconds d, int decimals);

// A duration in seconds, shortest form that reads back as the same double,
// never with an exponent ("1", "0.5", "0", "0.000123").
std::string seconds_shortest(std::chrono::nanoseconds d);

}  // namespace runner

#endif  // RUNNER_TEXT_H
