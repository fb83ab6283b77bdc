#include "platform/win32/wide.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::win32 {
namespace {

TEST(WideConversion, RoundTripsValidText) {
  const std::string text = "plain \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 end";
  const std::wstring wide = to_wide(text);
  EXPECT_EQ(wide, L"plain \u00e9t\u00e9 \u20ac \U0001F600 end");
  EXPECT_EQ(to_utf8(wide), text);
  EXPECT_EQ(to_utf8_strict(wide), text);
}

TEST(WideConversion, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    const char* input;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"a\x80z", L"a\uFFFDz"},                            // lone continuation byte
      {"a\xe2\x82z", L"a\uFFFDz"},                        // truncated 3-byte sequence
      {"a\xf0\x9f\x98", L"a\uFFFD"},                      // truncated at the end
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xc0\xaf", L"\uFFFD\uFFFD"},                      // overlong
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_wide(c.input), c.expected) << c.input;
  }
}

TEST(WideConversion, UnpairedSurrogatesAreNotUnicode) {
  const std::wstring lone_high = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  const std::wstring lone_low = {static_cast<wchar_t>(0xDC00)};
  const std::wstring reversed = {static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)};
  for (const auto& w : {lone_high, lone_low, reversed}) {
    EXPECT_FALSE(to_utf8_strict(w).has_value());
  }
  EXPECT_EQ(to_utf8(lone_high),
            "a\xef\xbf\xbd"
            "b");
}

TEST(WidePath, ForwardSlashesAndLongPaths) {
  EXPECT_EQ(to_wide_path("C:/a/b"), L"C:\\a\\b");
  const std::string long_path = "C:\\" + std::string(300, 'x');
  EXPECT_EQ(to_wide_path(long_path), L"\\\\?\\" + to_wide(long_path));
  // A dot-named directory is an ordinary component; "." and ".." are not.
  const std::string dotted = "C:\\.claude\\" + std::string(300, 'z');
  EXPECT_EQ(to_wide_path(dotted), L"\\\\?\\" + to_wide(dotted));
  const std::string with_parent = "C:\\a\\..\\" + std::string(300, 'z');
  EXPECT_EQ(to_wide_path(with_parent), to_wide(with_parent));
  // Relative paths cannot take the prefix.
  const std::string long_relative(300, 'y');
  EXPECT_EQ(to_wide_path(long_relative), to_wide(long_relative));
}

TEST(Utf8StreamDecoder, KeepsSequencesCutBetweenPieces) {
  const std::string text = "x\xe2\x82\xac\xf0\x9f\x98\x80y\xc3\xa9";
  // Every way of cutting the text in two gives the same result as one piece.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8StreamDecoder decoder;
    std::wstring out;
    decoder.decode(std::string_view(text).substr(0, cut), out);
    decoder.decode(std::string_view(text).substr(cut), out);
    // Nothing is held back: the next piece follows as it is.
    decoder.decode("z", out);
    EXPECT_EQ(out, L"x\u20ac\U0001F600y\u00e9z") << "cut at " << cut;
  }
  // Byte by byte.
  Utf8StreamDecoder decoder;
  std::wstring out;
  for (char c : text) decoder.decode(std::string_view(&c, 1), out);
  EXPECT_EQ(out, L"x\u20ac\U0001F600y\u00e9");
}

TEST(Utf8StreamDecoder, InvalidBytesAreNotHeldBack) {
  Utf8StreamDecoder decoder;
  std::wstring out;
  decoder.decode("a\xe2\x82", out);
  EXPECT_EQ(out, L"a");      // the cut sequence is held back
  decoder.decode("b", out);  // and turns out ill-formed
  EXPECT_EQ(out, L"a\uFFFDb");
  decoder.decode("c", out);  // nothing of it is left behind
  EXPECT_EQ(out, L"a\uFFFDbc");
}

}  // namespace
}  // namespace platform::win32
