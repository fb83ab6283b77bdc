#include "runner/text.h"

#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "runner/unicode_tables.h"

namespace runner {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHexDigits[] = "0123456789abcdef";

// The accepted range of the second byte of a sequence led by `lead` (Table 3-7
// of the standard's well-formed byte sequences); the later bytes are always
// 0x80..0xBF. Returns the sequence length, 0 for a byte that cannot start one.
int sequence_shape(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) {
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

// Decodes the code point at `pos` and advances past it. On an ill-formed
// sequence advances past its maximal subpart (at least one byte) and returns
// nullopt.
std::optional<char32_t> decode_next(std::string_view bytes, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  unsigned char lo = 0;
  unsigned char hi = 0;
  const int length = sequence_shape(lead, lo, hi);
  ++pos;
  if (length == 1) return lead;
  if (length == 0) return std::nullopt;
  char32_t value = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (int i = 1; i < length; ++i) {
    if (pos == bytes.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(bytes[pos]);
    if (b < lo || b > hi) return std::nullopt;
    value = (value << 6) | (b & 0x3Fu);
    ++pos;
    lo = 0x80;
    hi = 0xBF;
  }
  return value;
}

void append_utf8(std::string& out, char32_t c) {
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

void append_hex(std::string& out, std::uint32_t value) {
  std::array<char, 8> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// Appends "]]>" + "&#xA;" per line feed + "<![CDATA[" for a run of `count`
// line feeds: the sections between adjacent line feeds would be empty.
void append_line_feeds(std::string& out, std::size_t count) {
  out += "]]>";
  for (std::size_t i = 0; i < count; ++i) out += "&#xA;";
  out += "<![CDATA[";
}

std::string seconds_double_to_text(double seconds, std::optional<int> decimals) {
  // Fixed notation of a double needs at most 309 integer digits, a sign and
  // the fraction.
  std::string buffer(330 + static_cast<std::size_t>(decimals.value_or(330)), '\0');
  char* first = buffer.data();
  char* last = buffer.data() + buffer.size();
  const std::to_chars_result r =
      decimals ? std::to_chars(first, last, seconds, std::chars_format::fixed, *decimals)
               : std::to_chars(first, last, seconds, std::chars_format::fixed);
  if (r.ec != std::errc()) return "?";
  buffer.resize(static_cast<std::size_t>(r.ptr - first));
  return buffer;
}

double to_seconds(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - whole;
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

template <typename Int>
std::string integer_text(Int value) {
  std::array<char, 24> buffer{};
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), r.ptr);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!decode_next(bytes, pos)) return false;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (decode_next(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<char32_t> decoded = decode_next(text, pos);
    const char32_t c = decoded.value_or(kReplacement);
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (!unicode::is_printable(c) || unicode::is_grapheme_extend(c)) {
      out += "\\u{";
      append_hex(out, static_cast<std::uint32_t>(c));
      out.push_back('}');
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u00";
          out.push_back(kHexDigits[b >> 4]);
          out.push_back(kHexDigits[b & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string cdata_wrap(std::string_view text) {
  // One left-to-right pass doing the replacements in their order of priority:
  // "]]>" splits between "]]" and ">", "<?" between "<" and "?", and each line
  // feed closes the section, stands as a character reference and reopens.
  // The empty sections that adjacent line feeds would leave are not produced;
  // text of the input is never taken for a section boundary.
  std::string out = "<![CDATA[";
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("]]>")) {
      out += "]]]]><![CDATA[>";
      i += 3;
    } else if (rest.starts_with("<?")) {
      out += "<]]><![CDATA[?";
      i += 2;
    } else if (rest.front() == '\n') {
      std::size_t count = 0;
      while (i < text.size() && text[i] == '\n') {
        ++count;
        ++i;
      }
      append_line_feeds(out, count);
    } else {
      out.push_back(rest.front());
      ++i;
    }
  }
  out += "]]>";
  return out;
}

std::string decimal(std::uint64_t value) { return integer_text(value); }

std::string decimal(std::int64_t value) { return integer_text(value); }

std::string decimal(platform::UInt128 value) {
  std::array<char, platform::kUInt128MaxDigits> digits{};
  const auto end = platform::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string(digits.data(), end);
}

std::string seconds_fixed(std::chrono::nanoseconds d, int decimals) {
  return seconds_double_to_text(to_seconds(d), decimals < 0 ? 0 : decimals);
}

std::string seconds_shortest(std::chrono::nanoseconds d) {
  return seconds_double_to_text(to_seconds(d), std::nullopt);
}

}  // namespace runner
