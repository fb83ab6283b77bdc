/*
 * Checks the text helpers against tables of inputs with the exact output expected, and checks the
 * generated Unicode tables for their structure and for single code points. The three string
 * renderers share one case type, while durations have their own, whose decimals field also picks
 * the function under test. CDATA output is tested twice: against literal text, and by a round trip
 * in which python3 parses the document and hands the text back. Both directions of that trip use
 * hexadecimal, and the test is skipped when python3 cannot be started.
 */
#include "runner/text/text.h"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "runner/text/unicode_tables_test_support.h"

namespace runner {
namespace {

using std::string_literals::operator""s;

// Both fields are std::string, so a case can hold NUL bytes. A plain literal ends at its first NUL
// when converted, which is why such cases use the s suffix or append the NUL as a char.
struct TextCase {
  std::string input;
  std::string expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase. PrintToString escapes control bytes, which keeps an input such as "\x1b[31m" from
// acting on the terminal.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << "input " << ::testing::PrintToString(c.input);
}

// ---- quote_text ----

class QuoteTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(QuoteTextTest, RendersQuotedText) {
  EXPECT_EQ(quote_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTextTest,
    ::testing::Values(
        TextCase{"", R"("")"}, TextCase{"plain text", R"("plain text")"},
        TextCase{"say \"hi\"", R"("say \"hi\"")"}, TextCase{"C:\\dir\\file", R"("C:\\dir\\file")"},
        TextCase{"a\tb\rc\nd"s + '\0' + "e", R"("a\tb\rc\nd\0e")"},
        TextCase{"\x1b[31m", R"("\u{1b}[31m")"}, TextCase{"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        TextCase{"\xc2\x85", R"("\u{85}")"},  // NEL (Cc)
        TextCase{"a\xc2\xa0"
                 "b",
                 R"("a\u{a0}b")"},                                      // no-break space (Zs)
        TextCase{"\xe2\x80\x8b", R"("\u{200b}")"},                      // zero width space (Cf)
        TextCase{"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
        TextCase{"\xe3\x80\x80", R"("\u{3000}")"},                      // ideographic space (Zs)
        TextCase{"e\xcc\x81", R"("e\u{301}")"},                         // combining acute accent
        TextCase{"\xcc\x81", R"("\u{301}")"},
        TextCase{"\xe2\x80\x8d", R"("\u{200d}")"},        // ZWJ: Cf and Grapheme_Extend
        TextCase{"\xee\x80\x80", R"("\u{e000}")"},        // private use (Co)
        TextCase{"\xf3\xb0\x80\x80", R"("\u{f0000}")"},   // supplementary private use
        TextCase{"\xcd\xb8", R"("\u{378}")"},             // unassigned (Cn)
        TextCase{"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},  // noncharacter, unassigned
        TextCase{"\xef\xbb\xbf", R"("\u{feff}")"},        // BOM (Cf)
        TextCase{"caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80",
                 "\"caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80\""},  // é, CJK, emoji
        TextCase{"\xe2\x82\xac~ ", "\"\xe2\x82\xac~ \""},  // € and a trailing space
        // Invalid bytes are decoded lossily first; U+FFFD is printable.
        TextCase{"a\xff"
                 "b",
                 "\"a\xef\xbf\xbd"
                 "b\""},
        TextCase{"\xe2\x82", "\"\xef\xbf\xbd\""}));

// ---- json_escape ----

class JsonEscapeTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonEscapeTest, EscapesBytes) {
  EXPECT_EQ(json_escape(GetParam().input), GetParam().expected);
}

// Control bytes without a short escape, and 0x7f, take four hex digits. An input backslash is
// doubled, so a backslash followed by b stays distinct from a backspace. Bytes from 0x80 up pass
// through even when ill-formed, like the lone 0xff, so the result is valid UTF-8 only if the input
// is.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscapeTest,
    ::testing::Values(
        TextCase{"", ""}, TextCase{"plain / text", "plain / text"},
        TextCase{"\"q\" \\b", R"(\"q\" \\b)"}, TextCase{"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        TextCase{"\x1b[0m", R"(\u001b[0m)"},
        TextCase{"\x01\x0b\x0e\x1f\x7f", R"(\u0001\u000b\u000e\u001f\u007f)"},
        TextCase{"\0"s, R"(\u0000)"},
        TextCase{"tests\\file_drop_integration.cpp", R"(tests\\file_drop_integration.cpp)"},
        TextCase{"\xc3\xa9\xe2\x80\xa8\xff", "\xc3\xa9\xe2\x80\xa8\xff"}));  // 0x80+ unchanged

// ---- cdata_wrap ----

class CdataWrapTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CdataWrapTest, WrapsIntoOneLineSections) {
  const std::string wrapped = cdata_wrap(GetParam().input);
  EXPECT_EQ(wrapped, GetParam().expected);
  // A line feed has to stand between sections as &#xA;, since a character reference inside CDATA
  // would be read as literal text.
  EXPECT_EQ(wrapped.find('\n'), std::string::npos);
}

// A section ends at the first "]]>", so that sequence is split across two: "a]]>b" becomes a
// section holding "a]]" and one holding ">b". "<?" is split in the same way, between its two
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, CdataWrapTest,
    ::testing::Values(TextCase{"", "<![CDATA[]]>"}, TextCase{"abc", "<![CDATA[abc]]>"},
                      TextCase{"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
                      TextCase{"<?xml", "<![CDATA[<]]><![CDATA[?xml]]>"},
                      TextCase{"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
                      // Adjacent line feeds leave no empty section between them.
                      TextCase{"a\n\n\nb", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
                      // Empty sections at the very start and end stay.
                      TextCase{"\nthread 'x' panicked\n",
                               "<![CDATA[]]>&#xA;<![CDATA[thread 'x' panicked]]>&#xA;<![CDATA[]]>"},
                      TextCase{"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
                      // Text that looks like a section start is never taken for one.
                      TextCase{"<![CDATA[\nx", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[x]]>"},
                      TextCase{"<![CDATA[]]>", "<![CDATA[<![CDATA[]]]]><![CDATA[>]]>"}));

// Tells apart a parser that gave no process result (ran is false) from one that rejected the
// document (ran is true, with its standard error in diagnostics). The text is filled in only after
// exit code 0.
struct ParsedXml {
  bool ran = false;
  std::string text;
  std::string diagnostics;
};

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Plain char may be signed, and a negative value shifted right would index outside kDigits. As
    // unsigned, 0xC3 gives digits 12 and 3, "c3".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Takes digits in pairs, so "c3a9" gives two bytes and an odd last digit is ignored. A pair that
  // holds no number makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Parses `document` with python3's XML parser and returns the root's text.
ParsedXml parse_with_python(const std::string& document) {
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  // Hex keeps line feeds, quotes and non-ASCII bytes intact on the command line and in the output.
  // ElementTree reports an element without text as None, hence the "or ''".
  spec.args = {"-c",
               "import sys, xml.etree.ElementTree as ET\n"
               "root = ET.fromstring(bytes.fromhex(sys.argv[1]))\n"
               "sys.stdout.write((root.text or '').encode('utf-8').hex())\n",
               to_hex(document)};
  spec.time_limit = std::chrono::seconds(60);
  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> r =
      platform::run_process(spec);
  ParsedXml parsed;
  if (!r.ok()) return parsed;
  parsed.ran = true;
  // Taken before the exit code is looked at, so that a parser's traceback reaches the failure
  // message.
  parsed.diagnostics = r.value().err;
  if (r.value().exit_code != 0) return parsed;
  // Line ends must go before decoding: a trailing CR LF would be read as one more pair of digits,
  // and std::stoi would throw on it.
  std::string hex(r.value().out.view());
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  parsed.text = from_hex(hex);
  return parsed;
}

// Whatever way the text is cut into sections, a parser must join it back unchanged. The inputs put
// "]]>" and "<?" at the edges, overlap them with more brackets and break them with line feeds.
// None holds a carriage return, because XML parsers turn a literal one into a line feed.
TEST(CdataWrapRoundTrip, XmlParserReadsBackTheText) {
  const std::string inputs[] = {
      "",
      "plain",
      "]]>",
      "]]]]>",
      "]]]>",
      "a]]>b]]>c",
      "<?",
      "<?xml version=\"1.0\"?>",
      "<![CDATA[\n",
      "<![CDATA[\n\nx",
      "x<![CDATA[",
      "<![CDATA[]]>",
      "\n",
      "\n\n",
      "\nleading",
      "trailing\n",
      "]]\n>",
      "]\n]>",
      "<\n?",
      "line one\n\n\nline four\n",
      "\nthread 'scan' (17) panicked at tests\\file_drop_integration.rs:3:5:\nboom\n",
      "caf\xc3\xa9 \xf0\x9f\x98\x80 & <tag> \"quoted\" 'single'\t\n",
  };
  for (const std::string& input : inputs) {
    // CDATA may only appear inside an element, so the sections need a root.
    const std::string document = "<a>" + cdata_wrap(input) + "</a>";
    const ParsedXml parsed = parse_with_python(document);
    // GTEST_SKIP returns from the test body, so the remaining inputs are not tried either.
    if (!parsed.ran) GTEST_SKIP() << "python3 cannot be started";
    EXPECT_EQ(parsed.text, input) << "document: " << document << "\n" << parsed.diagnostics;
  }
}

// ---- numbers ----

TEST(Decimal, WritesPlainDigits) {
  // The braces name the overload; a bare 0 is an int and would be ambiguous between the signed and
  // unsigned versions.
  EXPECT_EQ(decimal(std::uint64_t{0}), "0");
  EXPECT_EQ(decimal(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(decimal(std::int64_t{-1}), "-1");
  // Written as a difference because 9223372036854775808 does not fit a signed 64-bit literal.
  EXPECT_EQ(decimal(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
  EXPECT_EQ(decimal(std::int64_t{101}), "101");
  EXPECT_EQ(decimal(base::UInt128{0}), "0");
  EXPECT_EQ(decimal(base::UInt128{1'700'000'000'123'456'789}), "1700000000123456789");
  const base::UInt128 max = base::UInt128::max();
  EXPECT_EQ(decimal(max), "340282366920938463463374607431768211455");
  // The high word comes first: {1, 0} is 2^64, one more than the largest 64-bit value above.
  EXPECT_EQ(decimal(base::UInt128{1, 0}), "18446744073709551616");
}

struct SecondsCase {
  std::chrono::nanoseconds d;
  int decimals;  // -1: shortest form
  std::string expected;
};

void PrintTo(const SecondsCase& c, std::ostream* os) { *os << c.d.count() << "ns/" << c.decimals; }

class SecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsTest, Formats) {
  const SecondsCase& c = GetParam();
  EXPECT_EQ(c.decimals < 0 ? seconds_shortest(c.d) : seconds_fixed(c.d, c.decimals), c.expected);
}

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Fixed forms round the stored double, not the decimal one reads, so apparent ties go either way.
// 0.9996 at three decimals checks that rounding carries into the whole part. The shortest forms
// include 1 ns and 1000000000 s, values for which a general shortest format could choose an
// exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondsTest,
    ::testing::Values(
        SecondsCase{nanoseconds(512'300'000), 3, "0.512"},
        SecondsCase{nanoseconds(12'345'000'000), 2, "12.35"},  // 12 + 0.345 lands just above 12.345
        SecondsCase{nanoseconds(12'340'000'000), 2, "12.34"},
        SecondsCase{nanoseconds(0), 3, "0.000"}, SecondsCase{nanoseconds(0), 2, "0.00"},
        SecondsCase{nanoseconds(999'600'000), 3, "1.000"},
        SecondsCase{nanoseconds(1'000'500'000), 3, "1.000"},  // 1.0005 is stored just below
        SecondsCase{nanoseconds(2'500'000), 3, "0.003"},      // 0.0025 is stored just above
        SecondsCase{seconds(3600), 3, "3600.000"}, SecondsCase{seconds(1), -1, "1"},
        SecondsCase{milliseconds(500), -1, "0.5"}, SecondsCase{nanoseconds(0), -1, "0"},
        SecondsCase{nanoseconds(1'500'000), -1, "0.0015"},
        SecondsCase{nanoseconds(123'000), -1, "0.000123"},
        SecondsCase{nanoseconds(1), -1, "0.000000001"},
        SecondsCase{nanoseconds(1'234'567'891), -1, "1.234567891"},
        SecondsCase{seconds(1'000'000'000), -1, "1000000000"}));

// ---- Unicode tables ----

TEST(UnicodeTables, RangesAreSortedAndDisjoint) {
  for (const auto table : {unicode::not_printable_ranges(), unicode::grapheme_extend_ranges()}) {
    // Fatal on purpose: back() below is undefined on an empty table.
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_LE(table[i].first, table[i].last);
      if (i > 0) {
        // Stricter than disjoint: touching ranges must be merged, so after a range ending at 0x1F
        // the next may start at 0x21 but not at 0x20.
        EXPECT_GT(table[i].first, table[i - 1].last + 1) << "range " << i;
      }
    }
    // With the order established, the last range bounds the whole table.
    EXPECT_LE(table.back().last, char32_t{0x10FFFF});
  }
}

TEST(UnicodeTables, Lookups) {
  struct Case {
    char32_t c;
    bool printable;
    bool extend;
  };
  // The two properties are independent: 0x300 is printable and extending, 0x200C extends without
  // being printable. Surrogates and 0x110000, just past the last code point, must come out false
  // for both.
  const Case cases[] = {
      {0x00, false, false},   {0x1F, false, false},     {0x20, true, false},
      {0x21, true, false},    {0x7E, true, false},      {0x7F, false, false},
      {0xA0, false, false},   {0xA1, true, false},      {0xAD, false, false},
      {0x300, true, true},    {0x36F, true, true},      {0x378, false, false},
      {0x200B, false, false}, {0x200C, false, true},    {0x4E00, true, false},
      {0xD800, false, false}, {0xDFFF, false, false},   {0xE000, false, false},
      {0xFFFD, true, false},  {0xFFFF, false, false},   {0x1F600, true, false},
      {0xE0020, false, true}, {0x10FFFF, false, false}, {0x110000, false, false},
  };
  for (const Case& c : cases) {
    // The cast is needed because C++20 deletes streaming a char32_t to a narrow stream.
    EXPECT_EQ(unicode::is_printable(c.c), c.printable) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(unicode::is_grapheme_extend(c.c), c.extend) << std::hex << static_cast<unsigned>(c.c);
  }
  // Compares the characters, not the pointers.
  EXPECT_STRNE(unicode::kVersion, "");
}

}  // namespace
}  // namespace runner
