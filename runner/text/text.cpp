#include "runner/text/text.h"

#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "base/utf8.h"
#include "runner/text/unicode_tables.h"

namespace runner {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Decodes the code point at `pos` and advances past it. On an ill-formed
// sequence advances past its maximal subpart (at least one byte) and returns
// nullopt.
std::optional<char32_t> decode_next(std::string_view bytes, std::size_t& pos) {
  const base::utf8::Decoded d = base::utf8::decode_at(bytes, pos);
  pos += d.length;
  if (d.kind != base::utf8::Decoded::Kind::Valid) return std::nullopt;
  return d.value;
}

}  // namespace

void append_hex(std::string& out, std::uint32_t value) {
  std::array<char, 8> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

namespace {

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

Utf8Text::Utf8Text(std::string_view bytes) : bytes_(bytes) {
  if (!is_valid_utf8(bytes)) decoded_ = decode_lossy(bytes);
}

namespace {

// Writes the quoted-text rendering of `text` to `out` (push_back, += of a
// text, hex, code_point), which makes the text or only counts its bytes.
template <typename Out>
void put_quoted(std::string_view text, Out& out) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Printable ASCII other than the two escaped characters goes over as it
    // is, a run at a time: most tool output is such text.
    std::size_t plain = pos;
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
           text[plain] != '\\') {
      ++plain;
    }
    if (plain != pos) {
      out += text.substr(pos, plain - pos);
      pos = plain;
      continue;
    }
    const std::optional<char32_t> decoded = decode_next(text, pos);
    const char32_t c = decoded.value_or(base::utf8::kReplacement);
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
      out.hex(static_cast<std::uint32_t>(c));
      out.push_back('}');
    } else {
      out.code_point(c);
    }
  }
  out.push_back('"');
}

struct QuotedSize {
  std::size_t size = 0;
  void push_back(char) { ++size; }
  QuotedSize& operator+=(std::string_view s) {
    size += s.size();
    return *this;
  }
  void hex(std::uint32_t v) {
    do {
      ++size;
      v >>= 4;
    } while (v != 0);
  }
  void code_point(char32_t c) { size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
};

struct QuotedText {
  std::string& text;
  void push_back(char c) { text.push_back(c); }
  QuotedText& operator+=(std::string_view s) {
    text += s;
    return *this;
  }
  void hex(std::uint32_t v) { append_hex(text, v); }
  void code_point(char32_t c) { base::utf8::append(text, c); }
};

}  // namespace

std::string quote_text(std::string_view text) {
  // Measured first, so that the text is made in one allocation of its exact
  // size: a quoted tool output of a GiB must not briefly need twice that.
  QuotedSize size;
  put_quoted(text, size);
  std::string out;
  out.reserve(size.size);
  QuotedText quoted{out};
  put_quoted(text, quoted);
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

std::string decimal(base::UInt128 value) {
  std::array<char, base::kUInt128MaxDigits> digits{};
  const auto end = base::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string(digits.data(), end);
}

std::string seconds_fixed(std::chrono::nanoseconds d, int decimals) {
  return seconds_double_to_text(to_seconds(d), decimals < 0 ? 0 : decimals);
}

std::string seconds_shortest(std::chrono::nanoseconds d) {
  return seconds_double_to_text(to_seconds(d), std::nullopt);
}

}  // namespace runner
