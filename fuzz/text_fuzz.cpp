// The text utilities on arbitrary bytes: UTF-8 validation and lossy decoding
// against an independent decoder, and the quoting, JSON escaping and CDATA
// wrapping each read back by their own rules.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/json_reader.h"
#include "fuzz/utf8_oracle.h"
#include "runner/text/text.h"

namespace {

using fuzz::require;

// Length of the maximal ill-formed subpart at `pos`: the lead byte and the
// continuation bytes that could still have begun a well-formed sequence.
std::size_t maximal_subpart(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  struct Range {
    unsigned lo, hi;
  };
  Range first{0x80, 0xBF};
  std::size_t need = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    need = 2;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    need = 3;
  if (b0 == 0xE0) first = {0xA0, 0xBF};
  if (b0 == 0xED) first = {0x80, 0x9F};
  if (b0 == 0xF0) first = {0x90, 0xBF};
  if (b0 == 0xF4) first = {0x80, 0x8F};
  std::size_t k = 0;
  while (k < need && pos + 1 + k < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos + 1 + k]);
    const Range r = k == 0 ? first : Range{0x80, 0xBF};
    if (b < r.lo || b > r.hi) break;
    ++k;
  }
  return 1 + k;
}

std::string lossy_oracle(std::string_view s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) {
    if (const auto d = fuzz::utf8::decode_at(s, pos)) {
      out.append(s.substr(pos, d->length));
      pos += d->length;
    } else {
      fuzz::utf8::append(out, 0xFFFD);
      pos += maximal_subpart(s, pos);
    }
  }
  return out;
}

void check_decoding(std::string_view in) {
  const bool valid = fuzz::utf8::valid(in);
  require(runner::is_valid_utf8(in) == valid, "is_valid_utf8 agrees with the reference decoder");
  const std::string lossy = runner::decode_lossy(in);
  require(lossy == lossy_oracle(in), "decode_lossy replaces each maximal ill-formed subpart");
  if (valid) require(lossy == in, "decoding valid UTF-8 is the identity");
}

// Reads quoted text back: escapes \" \\ \t \r \n \0 and \u{hex}; a bare '"'
// only at the end.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i] == '"') return std::nullopt;
    if (q[i] != '\\') {
      out.push_back(q[i]);
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    switch (q[i]) {
      case '"':
      case '\\': out.push_back(q[i]); continue;
      case 't': out.push_back('\t'); continue;
      case 'r': out.push_back('\r'); continue;
      case 'n': out.push_back('\n'); continue;
      case '0': out.push_back('\0'); continue;
      case 'u': break;
      default: return std::nullopt;
    }
    const std::size_t close = q.find('}', i);
    if (i + 2 >= q.size() || q[i + 1] != '{' || close == std::string_view::npos || close == i + 2 ||
        close - i - 2 > 6) {
      return std::nullopt;
    }
    char32_t c = 0;
    for (std::size_t j = i + 2; j < close; ++j) {
      const char h = q[j];
      const bool digit = (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f');
      if (!digit) return std::nullopt;
      c = c * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    fuzz::utf8::append(out, c);
    i = close;
  }
  return out;
}

void check_quoting(std::string_view in) {
  const std::string quoted = runner::quote_text(in);
  require(fuzz::utf8::valid(quoted), "quoted text is UTF-8");
  const std::optional<std::string> back = unquote(quoted);
  require(back.has_value(), "quoted text reads back by the quoting rules");
  require(*back == runner::decode_lossy(in),
          "quoting then unquoting gives back the (decoded) text");
}

void check_json(std::string_view in) {
  const std::string literal = '"' + runner::json_escape(in) + '"';
  const bool valid = fuzz::utf8::valid(in);
  // Text that is not UTF-8 cannot make a JSON document; its bytes must still
  // come back one for one.
  const std::optional<std::string> back =
      fuzz::json::parse_string(literal, fuzz::json::Options{.require_utf8 = valid});
  require(back.has_value(), "an escaped string parses as a JSON string");
  require(*back == in, "an escaped string parses back to the same bytes");
}

// Reads a sequence of CDATA sections joined by line-feed references back
// into text; a "]]>" ends a section wherever it appears.
std::optional<std::string> unwrap_cdata(std::string_view w) {
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  constexpr std::string_view kLineFeed = "&#xA;";
  std::string out;
  for (;;) {
    if (!w.starts_with(kOpen)) return std::nullopt;
    w.remove_prefix(kOpen.size());
    const std::size_t end = w.find(kClose);
    if (end == std::string_view::npos) return std::nullopt;
    out.append(w.substr(0, end));
    w.remove_prefix(end + kClose.size());
    if (w.empty()) return out;
    while (w.starts_with(kLineFeed)) {
      out.push_back('\n');
      w.remove_prefix(kLineFeed.size());
    }
  }
}

void check_cdata(std::string_view in) {
  const std::string wrapped = runner::cdata_wrap(in);
  require(wrapped.find('\n') == std::string::npos, "CDATA wrapping stays on one line");
  require(wrapped.find("<?") == std::string::npos, "CDATA wrapping never writes \"<?\"");
  const std::optional<std::string> back = unwrap_cdata(wrapped);
  require(back.has_value(), "wrapped text is a run of whole CDATA sections");
  require(*back == in, "no section ends early: unwrapping gives back the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  check_decoding(in);
  check_quoting(in);
  check_json(in);
  check_cdata(in);
  return 0;
}
