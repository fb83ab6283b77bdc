#include "platform/win32/wide.h"

#include <cstdint>

#include "base/utf8.h"

namespace platform::win32 {
namespace {

void append_code_point(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<wchar_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes `bytes` into `out`, each ill-formed sequence as U+FFFD. When
// `final` is false, a sequence cut at the end that could still be completed is
// left undecoded; the number of bytes consumed is returned.
std::size_t decode_utf8(std::string_view bytes, bool final, std::wstring& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const base::utf8::Decoded d = base::utf8::decode_at(bytes, i);
    if (d.kind == base::utf8::Decoded::Kind::Truncated && !final) break;
    append_code_point(out, d.value);
    i += d.length;
  }
  return i;
}

// Returns false at the first unpaired surrogate when `strict`; otherwise
// writes U+FFFD for it.
bool encode_utf8(std::wstring_view in, bool strict, std::string& out) {
  out.reserve(out.size() + in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t u = static_cast<char16_t>(in[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
      const char32_t v = static_cast<char16_t>(in[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        base::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) return false;
      base::utf8::append(out, base::utf8::kReplacement);
      continue;
    }
    base::utf8::append(out, u);
  }
  return true;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  decode_utf8(utf8, true, out);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  std::string out;
  encode_utf8(utf16, false, out);
  return out;
}

std::optional<std::string> to_utf8_strict(std::wstring_view utf16) {
  std::string out;
  if (!encode_utf8(utf16, true, out)) return std::nullopt;
  return out;
}

namespace {

// Whether `path` has a "." or ".." component or a doubled separator; the
// "\\?\" form takes those literally, so such a path stays in the plain form.
bool needs_plain_form(std::wstring_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part == L"." || part == L".." || (part.empty() && end < path.size())) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::wstring to_wide_path(std::string_view path) {
  std::wstring w = to_wide(path);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Below this length the plain form works everywhere (CreateDirectoryW has the
  // lowest limit, MAX_PATH minus an 8.3 name).
  constexpr std::size_t kLongPath = 248;
  const bool drive_absolute = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  if (w.size() >= kLongPath && drive_absolute && !needs_plain_form(w)) {
    w.insert(0, L"\\\\?\\");
  }
  return w;
}

void Utf8StreamDecoder::decode(std::string_view bytes, std::wstring& out) {
  std::string joined;
  std::string_view input = bytes;
  if (pending_len_ != 0) {
    joined.assign(pending_, pending_len_);
    joined.append(bytes);
    input = joined;
  }
  const std::size_t used = decode_utf8(input, false, out);
  // What is left is a cut sequence, so at most 3 bytes.
  const std::size_t rest = input.size() - used;
  pending_len_ = rest < sizeof pending_ ? rest : sizeof pending_;
  for (std::size_t i = 0; i < pending_len_; ++i) pending_[i] = input[used + i];
}

}  // namespace platform::win32
