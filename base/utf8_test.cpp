#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace base {
namespace {

using std::string_literals::operator""s;

TEST(Utf8, AcceptsWellFormedAndRejectsIllFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xc2\x80", true},           // U+0080
      {"\xdf\xbf", true},           // U+07FF
      {"\xe0\xa0\x80", true},       // U+0800
      {"\xed\x9f\xbf", true},       // U+D7FF
      {"\xee\x80\x80", true},       // U+E000
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\xf0\x90\x80\x80", true},   // U+10000
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\x80", false},              // lone continuation
      {"\xc0\xaf", false},          // overlong '/'
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x9f\xbf", false},      // overlong three-byte form
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte form
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xe2\x82", false},   // truncated at the end
      {"\xe2\x82x", false},  // truncated in the middle
      {std::string("nul\0inside", 10), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

constexpr std::string_view kFffd = "\xef\xbf\xbd";

std::string fffd(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

TEST(Utf8, DecodeLossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"ascii"s + '\0' + "nul", "ascii"s + '\0' + "nul"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},
      {"\xf0\x9f\x98", fffd(1)},         // truncated at the end
      {"\xf0\x9f\x98x", fffd(1) + "x"},  // truncated before ASCII
      {"\xc0\xaf", fffd(2)},             // overlong lead byte
      {"\xe0\x80\xaf", fffd(3)},         // overlong three-byte form
      {"\xed\xa0\x80", fffd(3)},         // surrogate
      {"\xf4\x90\x80\x80", fffd(4)},     // above U+10FFFF
      {"\xf5\x80", fffd(2)},
      {"\x80\xbf", fffd(2)},  // lone continuation bytes
      {"\xff\xfe", fffd(2)},
      {"\xe2\x82\xe2\x82\xac", fffd(1) + "\xe2\x82\xac"},
      {"\xf1\x80\x80\xe1\x80\xc2", fffd(3)},  // the standard's example, shortened
      {"a\xf1\x80\x80\xe1\x80\xc2"
       "b\x80",
       "a" + fffd(3) + "b" + fffd(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(utf8::decode_lossy(c.input), c.expected);
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected);
    EXPECT_TRUE(utf8::is_valid(utf8::decode_lossy(c.input)));
  }
}

// A cut sequence is told apart from an ill-formed one, so that a decoder fed in
// pieces can keep the cut bytes for the next piece.
TEST(Utf8, DecodeAtTellsTruncatedFromInvalid) {
  using Kind = utf8::Decoded::Kind;
  struct Case {
    std::string bytes;
    Kind kind;
    char32_t value;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", Kind::Valid, U'A', 1},
      {"\xf0\x9f\x98\x80", Kind::Valid, U'\U0001F600', 4},
      {"\xe2\x82", Kind::Truncated, utf8::kReplacement, 2},
      {"\xf0", Kind::Truncated, utf8::kReplacement, 1},
      {"\xe2\x82z", Kind::Invalid, utf8::kReplacement, 2},
      {"\xe0\x80", Kind::Invalid, utf8::kReplacement, 1},  // never completes
      {"\xff", Kind::Invalid, utf8::kReplacement, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const utf8::Decoded d = utf8::decode_at(c.bytes, 0);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.value, c.value);
    EXPECT_EQ(d.length, c.length);
  }
}

TEST(Utf8, EncodingDecodesBackAtEveryLengthBoundary) {
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                     0x10000u, 0x10FFFFu}) {
    std::string encoded;
    utf8::append(encoded, c);
    const std::size_t expected_length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    const utf8::Decoded d = utf8::decode_at(encoded, 0);
    EXPECT_EQ(encoded.size(), expected_length) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(d.kind, utf8::Decoded::Kind::Valid) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(d.value, c);
    EXPECT_EQ(d.length, encoded.size());
  }
}

}  // namespace
}  // namespace base
