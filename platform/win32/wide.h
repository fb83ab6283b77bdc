// UTF-8 <-> UTF-16 conversion and a few Win32 helpers shared by the Windows
// implementation of the platform layer. Private to platform/win32.
#ifndef PLATFORM_WIN32_WIDE_H
#define PLATFORM_WIN32_WIDE_H

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 to UTF-16; each ill-formed sequence becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view utf16);

// A path for the wide file APIs: '/' becomes '\', and a long drive-absolute
// path gets the "\\?\" prefix so that it is not cut at MAX_PATH.
std::wstring to_wide_path(std::string_view path);

// Decodes UTF-8 that arrives in pieces: bytes of a sequence that is cut at the
// end of one piece are kept for the next.
class Utf8StreamDecoder {
 public:
  // Appends the UTF-16 form of everything complete in `pending + bytes` to
  // `out`; an ill-formed sequence becomes U+FFFD.
  void decode(std::string_view bytes, std::wstring& out);

 private:
  char pending_[4] = {};
  std::size_t pending_len_ = 0;
};

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_WIDE_H
