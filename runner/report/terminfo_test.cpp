/*
 * Checks the reader, the expander and the database search from two sides. The first tests assemble
 * compiled entries in memory, then hand the bytes straight to the parser or write them below a
 * temporary directory for the search to find; their expected results are written out by hand. The
 * last tests take the entries installed on the machine and compare their expansions with what the
 * system's tput prints. That comparison first tries a few batched tput calls per entry and falls
 * back to one call per capability, which can name a difference. Tests that need tput or an
 * installed database skip themselves where it is missing.
 */
#include "runner/report/terminfo.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "runner/report/reporters_test_support.h"

namespace runner {
namespace {

using std::string_literals::operator""s;

// ---- Building compiled entries ----

// Slots of a few standard capabilities in a compiled entry.
constexpr std::size_t kAm = 1;       // boolean
// A slot is an index within the section of its own kind, so slot 4 here and slot 4 of the strings
// are unrelated. The highest slot used in a section also fixes that section's length.
constexpr std::size_t kXenl = 4;     // boolean
constexpr std::size_t kColors = 13;  // number
constexpr std::size_t kPairs = 14;   // number
// Slot 1 leaves slot 0 of the strings absent, so the entry's first string offset is -1 and bel's
// follows two bytes later.
constexpr std::size_t kBel = 1;      // string
constexpr std::size_t kCup = 10;
constexpr std::size_t kBold = 27;
constexpr std::size_t kSgr0 = 39;
constexpr std::size_t kOp = 297;
constexpr std::size_t kSetaf = 359;
constexpr std::size_t kSetab = 360;

// Low byte first, as the format stores its 16-bit fields. Going through an unsigned type makes
// negative markers come out in two's complement: -1 becomes FF FF and -2 becomes FE FF. Bits above
// the lowest sixteen are dropped.
void put16(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

// The same order for four bytes: 0x10000 becomes 00 00 01 00.
void put32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// One shape serves the three kinds of extended capability. The list an ExtCap is put in decides
// its kind, and with it whether `value` or `text` is written; the other member is ignored.
struct ExtCap {
  std::string name;
  std::int32_t value = 0;  // booleans and numbers
  std::string text;        // strings
};

// Writes an entry in the compiled format, the way the terminfo compiler lays
// it out.
struct EntryBuilder {
  // Selects the magic number and the width of the numbers in both the standard and the extended
  // section. Counts and offsets stay 16 bits wide either way.
  bool wide = false;
  // Aliases separated by '|', the last one being the long description. build() adds the
  // terminating NUL and counts it in the header.
  std::string names = "test|a test terminal";
  // 1 is true, 0 is false or absent and -2 is cancelled, hence a signed type.
  std::vector<std::int8_t> booleans;
  std::vector<std::int32_t> numbers;
  // An empty optional is an absent string: it takes an offset of -1 and no room in the string
  // table. An empty string would still take an offset and its NUL.
  std::vector<std::optional<std::string>> strings;
  std::vector<ExtCap> ext_booleans, ext_numbers, ext_strings;

  // Grows the section just far enough to hold the slot and fills the gap with 0, which means
  // absent. Slots can therefore be set in whatever order, and setting one again replaces its
  // value. Returning the builder lets calls be chained.
  EntryBuilder& boolean(std::size_t slot, std::int8_t v = 1) {
    if (booleans.size() <= slot) booleans.resize(slot + 1, 0);
    booleans[slot] = v;
    return *this;
  }
  // Works like boolean(), but the gap is filled with -1, since 0 would be a real value for a
  // number.
  EntryBuilder& number(std::size_t slot, std::int32_t v) {
    if (numbers.size() <= slot) numbers.resize(slot + 1, -1);
    numbers[slot] = v;
    return *this;
  }
  EntryBuilder& string(std::size_t slot, std::string v) {
    if (strings.size() <= slot) strings.resize(slot + 1);
    strings[slot] = std::move(v);
    return *this;
  }

  // Lays out the string table before anything else, because the header that precedes it states its
  // size. The builder is not changed, so a test can build, alter a member and build again.
  std::string build() const {
    std::string table;
    std::vector<std::int32_t> offsets;
    for (const auto& s : strings) {
      if (!s) {
        offsets.push_back(-1);
        continue;
      }
      // Offsets count from the start of the string table, not of the entry. With bel as the first
      // string present, its offset is 0 and the next string's is 2, after "\a" and its NUL.
      offsets.push_back(static_cast<std::int32_t>(table.size()));
      table += *s;
      table.push_back('\0');
    }
    std::string out;
    // The header is six 16-bit fields, 12 bytes in all: magic at 0, then the sizes of names,
    // booleans, numbers, strings and table at 2, 4, 6, 8 and 10. RejectsDamagedFiles patches these
    // positions directly, so their order must match there.
    put16(out, wide ? 01036 : 0432);
    put16(out, static_cast<std::int32_t>(names.size() + 1));
    put16(out, static_cast<std::int32_t>(booleans.size()));
    put16(out, static_cast<std::int32_t>(numbers.size()));
    put16(out, static_cast<std::int32_t>(offsets.size()));
    put16(out, static_cast<std::int32_t>(table.size()));
    out += names;
    out.push_back('\0');
    for (const std::int8_t b : booleans) out.push_back(static_cast<char>(b));
    // Numbers have to start at an even offset, and the names and booleans before them are
    // byte-sized. The alignment byte is not counted in the header.
    if (out.size() % 2 != 0) out.push_back('\0');
    for (const std::int32_t n : numbers) wide ? put32(out, n) : put16(out, n);
    for (const std::int32_t o : offsets) put16(out, o);
    out += table;
    // Without extended capabilities the entry ends right at the string table, even at an odd size.
    if (ext_booleans.empty() && ext_numbers.empty() && ext_strings.empty()) return out;

    // The extended header must also start at an even offset, which the string table does not
    // guarantee.
    if (out.size() % 2 != 0) out.push_back('\0');
    std::string ext_table;
    std::vector<std::int32_t> value_offsets;
    // Values of extended strings come first in the extended table, and their offsets count from
    // the table's start. Extended booleans and numbers have no text there.
    for (const ExtCap& c : ext_strings) {
      value_offsets.push_back(static_cast<std::int32_t>(ext_table.size()));
      ext_table += c.text;
      ext_table.push_back('\0');
    }
    std::vector<std::int32_t> name_offsets;
    std::string name_table;
    // Names carry no kind of their own; a reader matches them to values by position. They must
    // therefore follow the order booleans, numbers, strings, the order in which the values are
    // written. Name offsets count from the first name, not from the start of the table that holds
    // both.
    for (const auto* group : {&ext_booleans, &ext_numbers, &ext_strings}) {
      for (const ExtCap& c : *group) {
        name_offsets.push_back(static_cast<std::int32_t>(name_table.size()));
        name_table += c.name;
        name_table.push_back('\0');
      }
    }
    ext_table += name_table;
    put16(out, static_cast<std::int32_t>(ext_booleans.size()));
    put16(out, static_cast<std::int32_t>(ext_numbers.size()));
    put16(out, static_cast<std::int32_t>(ext_strings.size()));
    // This count covers value offsets and name offsets together. Two booleans, one number and two
    // strings give 2 value offsets plus 5 name offsets, so 7.
    put16(out, static_cast<std::int32_t>(value_offsets.size() + name_offsets.size()));
    put16(out, static_cast<std::int32_t>(ext_table.size()));
    for (const ExtCap& c : ext_booleans) out.push_back(static_cast<char>(c.value));
    // The extended header has ten bytes and starts even, so an odd number of extended booleans
    // needs an alignment byte before the numbers.
    if (out.size() % 2 != 0) out.push_back('\0');
    for (const ExtCap& c : ext_numbers) wide ? put32(out, c.value) : put16(out, c.value);
    // Value offsets go before name offsets, matching the order of the two parts of the table
    // behind them.
    for (const std::int32_t o : value_offsets) put16(out, o);
    for (const std::int32_t o : name_offsets) put16(out, o);
    out += ext_table;
    return out;
  }
};

// The base entry of most tests: a true boolean, a cancelled one, two numbers and a few strings far
// apart. The highest string slot is 360, so there are 361 string offsets, most of them -1. That
// exercises how absent slots are passed over.
EntryBuilder colour_entry() {
  EntryBuilder b;
  b.boolean(kAm).boolean(kXenl, -2).number(kColors, 8).number(kPairs, 64);
  b.string(kBel, "\a").string(kSgr0, "\x1b[m").string(kSetaf, "\x1b[3%p1%dm");
  b.string(kSetab, "\x1b[4%p1%dm").string(kOp, "\x1b[39;49m").string(kBold, "\x1b[1m");
  b.string(kCup, "\x1b[%i%p1%d;%p2%dH");
  return b;
}

// For entries that must parse. A failure is recorded without ending the test, because an ASSERT
// cannot be used in a function that returns a value. The caller then goes on with an empty
// description, so it should check a string for nullptr before using it.
TermDescription parse_ok(const std::string& data) {
  auto r = parse_term_description(data);
  if (!r) {
    ADD_FAILURE() << "parse failed: " << r.error().message;
    return {};
  }
  return std::move(r).value();
}

// ---- Parsing ----

TEST(TermParse, ReadsBothNumberWidths) {
  for (const bool wide : {false, true}) {
    EntryBuilder b = colour_entry();
    b.wide = wide;
    // 0x10000 does not fit in 16 bits and would read back as 0 if its upper half were lost. 0x7FFF
    // is the largest positive number the 16-bit variant can hold.
    b.number(kPairs, wide ? 0x10000 : 0x7FFF);
    const TermDescription d = parse_ok(b.build());
    EXPECT_EQ(d.names, (std::vector<std::string>{"test", "a test terminal"}));
    EXPECT_TRUE(d.flag("am"));
    EXPECT_FALSE(d.flag("xenl"));  // cancelled
    // A slot that lies inside the section and holds the filler 0, unlike xenl, which holds -2.
    // Both have to be left out of the description.
    EXPECT_FALSE(d.flag("bw"));
    EXPECT_EQ(d.number("colors"), 8);
    EXPECT_EQ(d.number("pairs"), wide ? 0x10000 : 0x7FFF);
    EXPECT_EQ(d.number("cols"), std::nullopt);  // absent (-1)
    // Stops here if the string is missing, since the next check dereferences the pointer.
    ASSERT_NE(d.string("setaf"), nullptr);
    EXPECT_EQ(*d.string("setaf"), "\x1b[3%p1%dm");
    EXPECT_EQ(*d.string("sgr0"), "\x1b[m");
    EXPECT_EQ(*d.string("op"), "\x1b[39;49m");
    EXPECT_EQ(*d.string("bel"), "\a");
    // Its slot lies within the 361 offsets but holds -1, so it must be absent rather than empty.
    EXPECT_EQ(d.string("sgr"), nullptr);
  }
}

TEST(TermParse, ReadsExtendedCapabilities) {
  for (const bool wide : {false, true}) {
    EntryBuilder b = colour_entry();
    b.wide = wide;
    b.names = "odd|x";  // odd total so that alignment bytes are needed
    // XT is false but still has a name in the table. If the reader skipped that name, the names
    // after it would be attached to the wrong values.
    b.ext_booleans = {{"AX", 1, ""}, {"XT", 0, ""}};
    b.ext_numbers = {{"U8", 1, ""}};
    b.ext_strings = {{"Ss", 0, "\x1b[%p1%d q"}, {"kDC3", 0, "\x1b[3;3~"}};
    const TermDescription d = parse_ok(b.build());
    EXPECT_TRUE(d.flag("AX"));
    EXPECT_FALSE(d.flag("XT"));
    EXPECT_EQ(d.number("U8"), 1);
    ASSERT_NE(d.string("Ss"), nullptr);
    EXPECT_EQ(*d.string("Ss"), "\x1b[%p1%d q");
    EXPECT_EQ(*d.string("kDC3"), "\x1b[3;3~");
    // Standard strings must come through unchanged when an extended section follows them.
    EXPECT_EQ(*d.string("setaf"), "\x1b[3%p1%dm");
  }
}

// Damaged or hostile files are rejected without reading outside the data.
TEST(TermParse, RejectsDamagedFiles) {
  const std::string good = colour_entry().build();
  // Returns a copy of the good entry with one 16-bit field replaced, low byte first as in put16().
  // Each case is thus damaged in one place only and is rejected for that reason.
  auto with16 = [&](std::size_t at, std::int32_t v) {
    std::string s = good;
    const auto u = static_cast<std::uint16_t>(v);
    s[at] = static_cast<char>(u & 0xFF);
    s[at + 1] = static_cast<char>(u >> 8);
    return s;
  };
  // Offset of the first string offset (bel is slot 1; slot 0 is absent).
  const std::size_t names_size = std::string("test|a test terminal").size() + 1;
  // Repeats the layout of build(): 12 header bytes, 21 for the names with their NUL and 5 booleans
  // make 38, already even. Then 15 numbers of two bytes put the first string offset at 68, and
  // bel's at 70. Setting a higher boolean or number slot in colour_entry() would shift this.
  std::size_t offsets_at = 12 + names_size + (kXenl + 1);
  if (offsets_at % 2 != 0) ++offsets_at;
  offsets_at += 2 * (kPairs + 1);
  struct Case {
    const char* what;
    std::string data;
  };
  EntryBuilder ext = colour_entry();
  ext.ext_strings = {{"Ss", 0, "x"}};
  std::string ext_bad = ext.build();
  // build() puts the names behind the values in the extended table, so the last byte of the entry
  // is the NUL of the name "Ss".
  ext_bad.back() = 'y';  // the last name loses its terminating NUL
  EntryBuilder unterminated_names = colour_entry();
  // Two cases depend on exact sizes. A names size of 3 covers just "tes", which has no NUL. The
  // good entry is 847 bytes long, an odd number, so of the three bytes appended for the truncated
  // extended header the first serves as alignment and two remain of the ten the header needs.
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "\x1a"},
      {"truncated header", good.substr(0, 11)},
      {"bad magic", with16(0, 0x011B)},
      {"byte-swapped magic", with16(0, 0x1A01)},
      {"negative names size", with16(2, -1)},
      {"negative boolean count", with16(4, -5)},
      {"negative number count", with16(6, -2)},
      {"negative string count", with16(8, -1)},
      {"negative table size", with16(10, -300)},
      {"names past the end", with16(2, 0x7FFF)},
      {"booleans past the end", with16(4, 0x7FFF)},
      {"numbers past the end", with16(6, 0x7FFF)},
      {"strings past the end", with16(8, 0x7FFF)},
      {"table past the end", with16(10, 0x7FFF)},
      {"names without NUL", with16(2, 3)},
      {"string offset past the table", with16(offsets_at + 2 * (kBel - 1) + 2, 0x7000)},
      {"string offset negative", with16(offsets_at + 2 * (kBel - 1) + 2, -7)},
      {"truncated string table", good.substr(0, good.size() - 1)},
      {"extended name unterminated", ext_bad},
      {"extended header truncated", good + "\x01"s + "\0\0"s},
  };
  // EXPECT lets the remaining cases run after one fails, and `what` tells which one it was.
  for (const Case& c : cases) {
    const auto r = parse_term_description(c.data);
    EXPECT_FALSE(r.ok()) << c.what;
  }
}

TEST(TermParse, SurvivesEveryTruncationAndByteFlip) {
  EntryBuilder b = colour_entry();
  b.ext_booleans = {{"AX", 1, ""}};
  b.ext_strings = {{"Ss", 0, "\x1b[%p1%d q"}};
  const std::string good = b.build();
  // Shows that the undamaged entry is accepted. Otherwise the loops below might exercise nothing
  // but an early rejection.
  parse_ok(good);
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Any prefix either parses or is rejected; nothing reads past its end.
    (void)parse_term_description(std::string_view(good).substr(0, n));
  }
  // Deterministic byte changes at every position.
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Chosen for the edges of the signed fields. As the high byte of a 16-bit field, 0x7F gives a
    // size far past the end and 0x80 turns it negative, while 0xFF in both bytes would be the
    // absent marker -1. Results are ignored, as some changes leave a valid entry.
    for (const int v : {0x00, 0x7F, 0x80, 0xFE, 0xFF}) {
      std::string damaged = good;
      damaged[i] = static_cast<char>(v);
      (void)parse_term_description(damaged);
    }
  }
}

// ---- Expansion ----

struct ExpandCase {
  // A std::string rather than a C string, as is `expected`, because an expansion can contain a
  // NUL: %c of 0 produces one.
  std::string cap;
  // May be shorter than what the string refers to; the rest then count as 0.
  std::vector<TermParam> params;
  std::string expected;
};

// The expansion, or the error's message in angle brackets (which no expected
// text holds).
std::string expanded(std::string_view cap, std::span<const TermParam> params, TermVariables& vars) {
  // An error comes back as text too, so callers can compare with a single EXPECT_EQ and a failure
  // shows the message. `vars` is the caller's, so static variables carry over between calls that
  // share it.
  auto r = expand_capability(cap, params, vars);
  return r ? std::move(r).value() : "<" + r.error().message + ">";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExpandCase. It prints the capability with its control characters escaped, where writing it raw
// would send escape sequences to the terminal.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.cap); }

class ExpandTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTest, Expands) {
  // Fresh variables for each case, so no case depends on what another one stored.
  TermVariables vars;
  EXPECT_EQ(expanded(GetParam().cap, GetParam().params, vars), GetParam().expected);
}

// Makes plain numbers into parameters: nums({5, 10}) gives %p1 = 5 and %p2 = 10.
std::vector<TermParam> nums(std::initializer_list<std::int32_t> v) {
  return std::vector<TermParam>(v.begin(), v.end());
}

// The three-way colour string shows how %e chains conditions. With 12, 12 < 8 fails, so the first
// %e part is tried; 12 < 16 holds, so "9" is written and then 12 - 8 = 4, giving "94". With 200
// both fail and the last part gives "38;5;200". In the empty-stack case "%!" negates 0 and leaves
// its 1 on the stack unprinted; the "1" in the result is the literal character that follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandTest,
    ::testing::Values(
        ExpandCase{"plain \x1b[m", {}, "plain \x1b[m"}, ExpandCase{"100%%", {}, "100%"},
        ExpandCase{"\x1b[3%p1%dm", nums({1}), "\x1b[31m"},
        ExpandCase{"\x1b[%i%p1%d;%p2%dH", nums({5, 10}), "\x1b[6;11H"},
        ExpandCase{"%p2%d,%p1%d", nums({1, 2}), "2,1"},
        ExpandCase{"%p9%d%p3%d", nums({1}), "00"},  // missing parameters are 0
        ExpandCase{"%p1%c%p2%c", nums({'A', ' ' + 10}), "A*"},
        ExpandCase{"%p1%' '%+%c", nums({33}), "A"}, ExpandCase{"%{65}%c%{-3}%d", {}, "A-3"},
        ExpandCase{"%p1%s|%p1%l%d", {TermParam("abc"s)}, "abc|3"},
        // Arithmetic and bit operations take the second operand from the top.
        ExpandCase{"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d", nums({17, 5}),
                   "22 12 85 3 2"},
        ExpandCase{"%p1%p2%/%d %p1%p2%m%d", nums({7, 0}), "0 0"},
        ExpandCase{"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%~%d", nums({12, 10}), "8 14 6 -13"},
        ExpandCase{"%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d", nums({3, 2}), "010"},
        ExpandCase{"%p1%p2%A%d%p1%p2%O%d%p1%!%d%p2%!%d", nums({0, 4}), "0110"},
        // Conditionals.
        ExpandCase{"%?%p1%t yes%e no%;", nums({1}), " yes"},
        ExpandCase{"%?%p1%t yes%e no%;", nums({0}), " no"},
        ExpandCase{"%?%p1%t yes%;.", nums({0}), "."},
        ExpandCase{"%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", nums({2}), "32"},
        ExpandCase{"%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", nums({12}), "94"},
        ExpandCase{"%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;", nums({200}),
                   "38;5;200"},
        ExpandCase{"%?%p1%t<%?%p2%tA%eB%;>%e[%?%p2%tC%eD%;]%;", nums({1, 0}), "<B>"},
        ExpandCase{"%?%p1%t<%?%p2%tA%eB%;>%e[%?%p2%tC%eD%;]%;", nums({0, 1}), "[C]"},
        ExpandCase{"%?%p1%t%'%'%c%e%{37}%c%;!", nums({0}), "%!"},
        // Dynamic variables.
        ExpandCase{"%p1%Pa%p2%Pz%gz%ga%-%d", nums({3, 10}), "7"}, ExpandCase{"%ga%d", {}, "0"},
        // An empty stack gives 0 (strings not meant for parameters use '%').
        ExpandCase{"\x1b%!1\x1b[m",
                   {},
                   "\x1b"
                   "1\x1b[m"},
        ExpandCase{"%d%c|%+%d", {}, "0"s + '\0' + "|0"},
        // Padding is not an escape.
        ExpandCase{"\x1b[m$<2>", {}, "\x1b[m$<2>"}));

TEST(Expand, FormatsNumbers) {
  TermVariables vars;
  // %p1 is 42, %p2 is -7, %p3 is 0 and %p4 is 255 in the cases below.
  const std::vector<TermParam> p = nums({42, -7, 0, 255});
  struct Case {
    const char* cap;
    const char* expected;
  };
  // The formats follow printf. The colon keeps a leading '-' or '+' from being read as the
  // arithmetic operator. %x shows -7 as an unsigned 32-bit value, fffffff9. In "%6.3x" the
  // precision first makes 2a into 02a, then the width pads it to six characters. Zero with
  // precision 0 prints nothing, and zero with '#' gets no 0x prefix.
  const Case cases[] = {
      {"%p1%d", "42"},         {"%p2%d", "-7"},        {"%p1%5d", "   42"},
      {"%p1%:-5d|", "42   |"}, {"%p1%05d", "00042"},   {"%p2%05d", "-0007"},
      {"%p1%:+d", "+42"},      {"%p1% d", " 42"},      {"%p2% d", "-7"},
      {"%p1%.4d", "0042"},     {"%p3%.0d|", "|"},      {"%p4%x", "ff"},
      {"%p4%X", "FF"},         {"%p4%#x", "0xff"},     {"%p4%#X", "0XFF"},
      {"%p3%#x", "0"},         {"%p4%o", "377"},       {"%p4%#o", "0377"},
      {"%p2%x", "fffffff9"},   {"%p1%6.3x", "   02a"}, {"%p1%:-6.3x|", "02a   |"},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded(c.cap, p, vars), c.expected) << c.cap;
  // For text, the width pads and the precision cuts: "%.2s" keeps "he" of "hello".
  const std::vector<TermParam> s = {TermParam("hello"s)};
  EXPECT_EQ(expanded("[%p1%7s][%p1%:-7s][%p1%.2s]", s, vars), "[  hello][hello  ][he]");
}

TEST(Expand, StaticVariablesPersistAndDynamicOnesDoNot) {
  TermVariables vars;
  // Storing pops the value and writes nothing. Upper case A is static, lower case b dynamic.
  EXPECT_EQ(expanded("%p1%PA%p1%Pb", nums({5}), vars), "");
  // The same TermVariables is passed again, so A still holds 5, whereas b was dropped when the
  // first expansion ended and reads as 0.
  EXPECT_EQ(expanded("%gA%d,%gb%d", {}, vars), "5,0");
  // Another object stands for another terminal and has not seen the 5.
  TermVariables other;
  EXPECT_EQ(expanded("%gA%d", {}, other), "0");
}

TEST(Expand, IncrementsOnlyTheFirstTwoParameters) {
  TermVariables vars;
  // %i changes the parameters themselves, not the stack, so it counts for pushes that come later:
  // 0 and 9 become 1 and 10, and the third 9 stays.
  EXPECT_EQ(expanded("%i%p1%d %p2%d %p3%d", nums({0, 9, 9}), vars), "1 10 9");
}

TEST(Expand, RejectsMalformedStrings) {
  // Most of these end in the middle of an escape or use an unknown one. The others are well formed
  // but cannot be carried out: %s and %l on a number, a constant too large for 32 bits and an
  // excessive field width.
  const char* bad[] = {
      "%",
      "%p",
      "%p0",
      "%pa",
      "%P",
      "%P1",
      "%g",
      "%g#",
      "%'a",
      "%'ab",
      "%{",
      "%{12",
      "%{}",
      "%{1a}",
      "%z",
      "%5",
      "%:-5",
      "%.2",
      "%p1%s",
      "%p1%l",
      "%{99999999999}%d",
      "%p1%99999d",
      "%?%p1%t%y%e%;",
  };
  for (const char* cap : bad) {
    TermVariables vars;
    // The parameter is 1 so that "%?%p1%t%y%e%;" takes its first branch and reaches the unknown
    // %y.
    const auto r = expand_capability(cap, nums({1}), vars);
    // ASSERT, because reading the error below requires that the expansion failed.
    ASSERT_FALSE(r.ok()) << cap;
    EXPECT_TRUE(r.error().message.starts_with("cannot expand capability string: "))
        << r.error().message;
  }
}

TEST(StripPadding, RemovesDelaySpecifications) {
  // Covers a whole number, both suffixes together, a fraction and a fraction without a leading
  // digit.
  EXPECT_EQ(strip_padding("\x1b[m$<2>x$<5*/>$<1.5>y$<.1*/>"), "\x1b[mxy");
  // No number, a letter instead of one, and a missing '>': none is a complete specification, so
  // the text has to stay as it is.
  EXPECT_EQ(strip_padding("$<>$<a>$<2"), "$<>$<a>$<2");
  EXPECT_EQ(strip_padding("cost $5"), "cost $5");
}

// ---- The database search ----

// A fresh directory under the temporary-files directory, removed at the end.
class TempDir {
 public:
  // Reports failure by throwing, because GoogleTest's ASSERT macros cannot be used in a
  // constructor; the framework turns the exception into a test failure. Creating the directory is
  // the last step, so a throw leaves nothing behind for the destructor, which would not run.
  TempDir() {
    platform::Result<std::string> tmp = platform::fs::temp_directory();
    if (!tmp) throw std::runtime_error(tmp.error().describe());
    std::uint64_t r = 0;
    // A random name keeps test runs that happen at the same time out of each other's directories.
    if (!platform::fs::os_random(&r, sizeof r)) throw std::runtime_error("os_random failed");
    path_ = platform::fs::join(tmp.value(), "terminfo-test-" + std::to_string(r));
    if (!platform::fs::create_directory(path_)) throw std::runtime_error("cannot create " + path_);
  }
  ~TempDir() { (void)platform::fs::remove_tree(path_); }
  // A copy would remove the same tree a second time, possibly while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `data` to <root>/<sub>/<file> under this directory.
  void put(const std::string& root, const std::string& sub, const std::string& file,
           const std::string& data) const {
    // `sub` may itself contain a separator, as in ".terminfo/m", so one call can create several
    // levels.
    const std::string dir = platform::fs::join(platform::fs::join(path_, root), sub);
    // A failing ASSERT leaves put() but not the test that called it; that test then fails again
    // when its lookup finds nothing.
    ASSERT_TRUE(platform::fs::create_directories(dir));
    ASSERT_TRUE(platform::fs::write_file(platform::fs::join(dir, file), data));
  }
  // Just forms the path and creates nothing, which is how the tests get the name of a directory
  // that does not exist.
  std::string sub(const std::string& root) const { return platform::fs::join(path_, root); }

 private:
  std::string path_;
};

using report_testing::env_of;

// An entry whose first name tells where it came from.
std::string tagged_entry(const std::string& tag) {
  // Identical entries apart from the first name, so a lookup result shows which directory it was
  // read from.
  EntryBuilder b = colour_entry();
  b.names = tag + "|tagged";
  return b.build();
}

// Turns a lookup result into one comparable string. The angle brackets keep "not found" and
// "found, but without names" apart from the tags.
std::string found_tag(const std::optional<TermDescription>& d) {
  if (!d) return "<none>";
  return d->names.empty() ? "<unnamed>" : d->names.front();
}

TEST(TermSearch, DirectoryList) {
  const std::optional<std::string> home = "/home/u";
  EXPECT_EQ(terminfo_search_dirs(env_of({}), home),
            (std::vector<std::string>{platform::fs::join("/home/u", ".terminfo"), "/etc/terminfo",
                                      "/lib/terminfo", "/usr/share/terminfo",
                                      "/boot/system/data/terminfo"}));
  EXPECT_EQ(terminfo_search_dirs(env_of({}), std::nullopt),
            (std::vector<std::string>{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                      "/boot/system/data/terminfo"}));
  // "/a::/b:" splits into "/a", "", "/b" and "", and each empty part stands for
  // /usr/share/terminfo. The repeated directory is kept, and the home directory is left out
  // although it is known, because TERMINFO_DIRS is set.
  EXPECT_EQ(
      terminfo_search_dirs(env_of({{"TERMINFO", "/t"}, {"TERMINFO_DIRS", "/a::/b:"}}), home),
      (std::vector<std::string>{"/t", "/a", "/usr/share/terminfo", "/b", "/usr/share/terminfo"}));
  // Set but empty differs from unset: it is a list with one empty entry, so the default
  // directories do not apply.
  EXPECT_EQ(terminfo_search_dirs(env_of({{"TERMINFO_DIRS", ""}}), home),
            (std::vector<std::string>{"/usr/share/terminfo"}));
  EXPECT_EQ(terminfo_search_dirs(env_of({{"TERMINFO", "/t"}}), std::nullopt).front(), "/t");
}

TEST(TermSearch, FirstExistingFileInSearchOrderWins) {
#ifdef _WIN32
  GTEST_SKIP() << "TERMINFO_DIRS is a ':'-separated list, which cannot hold drive-letter paths";
#endif
  TempDir t;
  // The same terminal name goes into each root, so the tag returned depends on the search order
  // alone.
  t.put("one", "m", "myterm", tagged_entry("one"));
  t.put("two", "m", "myterm", tagged_entry("two"));
  t.put("hex", "6d", "myterm", tagged_entry("hex"));  // 'm' is 0x6d
  t.put("both", "m", "myterm", tagged_entry("both-char"));
  t.put("both", "6d", "myterm", tagged_entry("both-hex"));
  t.put("garbage", "m", "myterm", "not a terminfo file");
  // Makes <temp>/home usable as a home directory, with its entry under .terminfo.
  t.put("home", ".terminfo/m", "myterm", tagged_entry("home"));
  const std::string missing = t.sub("missing");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> home;
    std::string expected;
  };
  // The last case shows that the first entry found decides even when it is unusable: "one" holds a
  // good entry, yet the result is nothing.
  const Case cases[] = {
      {"TERMINFO beats TERMINFO_DIRS",
       {{"TERMINFO", t.sub("one")}, {"TERMINFO_DIRS", t.sub("two")}},
       std::nullopt,
       "one"},
      {"TERMINFO beats home", {{"TERMINFO", t.sub("two")}}, t.sub("home"), "two"},
      {"missing TERMINFO is skipped",
       {{"TERMINFO", missing}, {"TERMINFO_DIRS", t.sub("two")}},
       std::nullopt,
       "two"},
      {"TERMINFO_DIRS in order",
       {{"TERMINFO_DIRS", missing + ":" + t.sub("two") + ":" + t.sub("one")}},
       std::nullopt,
       "two"},
      {"hex subdirectory", {{"TERMINFO_DIRS", t.sub("hex")}}, std::nullopt, "hex"},
      {"character before hex", {{"TERMINFO_DIRS", t.sub("both")}}, std::nullopt, "both-char"},
      {"TERMINFO_DIRS replaces home", {{"TERMINFO_DIRS", t.sub("two")}}, t.sub("home"), "two"},
      {"home's .terminfo", {}, t.sub("home"), "home"},
      {"an unparsable first file ends the search",
       {{"TERMINFO", t.sub("garbage")}, {"TERMINFO_DIRS", t.sub("one")}},
       std::nullopt,
       "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_tag(find_term_description("myterm", env_of(c.env), c.home)), c.expected)
        << c.what;
  }
}

TEST(TermSearch, NamesThatCannotBeEntries) {
  TempDir t;
  t.put("db", "m", "myterm", tagged_entry("db"));
  t.put("db", ".", "x", tagged_entry("dot"));
  // Both variables name the test's directory, so the search does not go on to the machine's own
  // databases, where a name might exist.
  const EnvLookup env = env_of({{"TERMINFO", t.sub("db")}, {"TERMINFO_DIRS", t.sub("db")}});
  // Shows that the database works, so the failures below are due to the names.
  EXPECT_EQ(found_tag(find_term_description("myterm", env, std::nullopt)), "db");
  // "../db/m/myterm" starts with '.', so simply joining the parts would give db/./../db/m/myterm,
  // which is a real entry. It stays unfound only if the name itself is refused.
  for (const char* name :
       {"", ".", "..", "../db/m/myterm", "m/myterm", "m\\myterm", "nosuchterm"}) {
    EXPECT_EQ(found_tag(find_term_description(name, env, std::nullopt)), "<none>") << name;
  }
}

TEST(TermSearch, OnlyRegularFilesWithinTheSizeLimitAreEntries) {
  TempDir t;
  t.put("home", ".terminfo/m", "myterm", tagged_entry("home"));
  // A directory, or on POSIX a link to a device, in the first place searched
  // is passed over as if absent; the next place has the entry.
  ASSERT_TRUE(platform::fs::create_directories(platform::fs::join(t.sub("dir"), "m/myterm")));
  // Pairs the root given as TERMINFO with the tag expected. "home" means the search went past that
  // root and reached the fallback entry.
  std::vector<std::pair<std::string, std::string>> cases = {{"dir", "home"}};
#ifndef _WIN32
  ASSERT_TRUE(platform::fs::create_directories(platform::fs::join(t.sub("device"), "m")));
  // /dev/zero has no end, so opening it as an entry and reading it through would not finish.
  std::filesystem::create_symlink("/dev/zero", platform::fs::join(t.sub("device"), "m/myterm"));
  cases.emplace_back("device", "home");
#endif
  // An entry padded to exactly the limit is read; one byte more and the file
  // is refused unread, which ends the search like any unreadable entry.
  std::string padded = tagged_entry("at-limit");
  // The entry itself is unchanged; the zero bytes after it only bring the file to the limit and
  // must not make it fail to parse.
  padded.resize(kMaxTermDescriptionSize, '\0');
  t.put("at-limit", "m", "myterm", padded);
  padded = tagged_entry("past-limit");
  padded.resize(kMaxTermDescriptionSize + 1, '\0');
  t.put("past-limit", "m", "myterm", padded);
  cases.emplace_back("at-limit", "at-limit");
  cases.emplace_back("past-limit", "<none>");
  for (const auto& [first, expected] : cases) {
    const EnvLookup env = env_of({{"TERMINFO", t.sub(first)}});
    EXPECT_EQ(found_tag(find_term_description("myterm", env, t.sub("home"))), expected) << first;
  }
}

// ---- Agreement with the system's terminfo tools ----

struct DbEntry {
  std::string dir;   // database root
  std::string name;  // entry name
};

// Every entry file of the system databases, sorted by name, first directory
// in search order winning.
std::vector<DbEntry> system_entries() {
  std::vector<DbEntry> out;
  std::vector<std::string> seen;
  // The same order as in the default search list, which is what makes the first directory win
  // below.
  for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    platform::Result<std::vector<std::string>> subs = platform::fs::list_directory(root);
    // A root that is absent or cannot be listed is skipped, so the result may be empty; the tests
    // then skip themselves.
    if (!subs) continue;
    for (const std::string& sub : subs.value()) {
      platform::Result<std::vector<std::string>> files =
          platform::fs::list_directory(platform::fs::join(root, sub));
      if (!files) continue;
      for (const std::string& f : files.value()) {
        // Leaves out a name already taken from an earlier root or subdirectory, so each name
        // occurs once.
        if (std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
        seen.push_back(f);
        out.push_back({root, f});
      }
    }
  }
  // Listing order is up to the file system. Sorting makes the sample that ExpansionsAgreeWithTput
  // takes by index the same from run to run.
  std::sort(out.begin(), out.end(),
            [](const DbEntry& a, const DbEntry& b) { return a.name < b.name; });
  return out;
}

bool have_tool(const char* path) { return platform::fs::known_to_exist(path); }

TEST(TermSystemDatabase, EveryEntryParses) {
  const std::vector<DbEntry> entries = system_entries();
  if (entries.empty()) GTEST_SKIP() << "no terminfo database on this machine";
  for (const DbEntry& e : entries) {
    // Pins both variables to the root the entry came from, so that the copy found by
    // system_entries() is the one read, not one of the same name elsewhere.
    const EnvLookup env = env_of({{"TERMINFO", e.dir}, {"TERMINFO_DIRS", e.dir}});
    const std::optional<TermDescription> d = find_term_description(e.name, env, std::nullopt);
    ASSERT_TRUE(d.has_value()) << e.dir << " " << e.name;
    EXPECT_FALSE(d->names.empty()) << e.name;
  }
}

// A capability compared with tput, with its parameters. Extended
// (user-defined) names are unknown to tput on an entry without them.
struct Probe {
  std::string cap;
  std::vector<TermParam> params;
  bool extended = false;
};

std::vector<Probe> probes() {
  std::vector<Probe> p;
  // Colours 0 to 15 cover the two short forms that many setaf strings have, below 8 and below 16;
  // 196 below covers the indexed form.
  for (std::int32_t c = 0; c < 16; ++c) p.push_back({"setaf", {TermParam(c)}});
  p.push_back({"setaf", nums({196})});
  p.push_back({"setab", nums({4})});
  p.push_back({"setab", nums({11})});
  p.push_back({"sgr0", {}});
  p.push_back({"op", {}});
  p.push_back({"bold", {}});
  p.push_back({"cup", nums({5, 10})});
  // sgr takes nine on/off parameters. The two probes switch on different sets, so that its
  // conditionals are taken both ways.
  p.push_back({"sgr", nums({1, 0, 1, 0, 1, 0, 0, 0, 1})});
  p.push_back({"sgr", nums({0, 1, 0, 1, 0, 1, 1, 0, 0})});
  p.push_back({"csr", nums({2, 20})});
  p.push_back({"hpa", nums({7})});
  p.push_back({"el", {}});
  p.push_back({"kf1", {}});
  p.push_back({"kf63", {}});
  p.push_back({"smcup", {}});
  p.push_back({"kDC3", {}, true});
  p.push_back({"Ss", nums({2}), true});
  return p;
}

// tput takes as many arguments as the string uses parameters and reads the
// rest as further capability names; give it exactly those.
std::string tput_args(const Probe& p, const std::string* cap) {
  // Keeps the highest parameter number, not how many there are: a string that uses just %p2 still
  // needs two arguments, since they are matched by position.
  std::size_t used = 0;
  if (cap != nullptr) {
    // Written as i + 2 < size so that the three characters looked at exist, and so that a string
    // shorter than three does not wrap an unsigned subtraction.
    for (std::size_t i = 0; i + 2 < cap->size(); ++i) {
      // Steps over both characters of an escaped percent sign; otherwise "%%p1" would count as a
      // use of parameter 1.
      if ((*cap)[i] == '%' && (*cap)[i + 1] == '%') {
        ++i;
      } else if ((*cap)[i] == '%' && (*cap)[i + 1] == 'p' && (*cap)[i + 2] >= '1' &&
                 (*cap)[i + 2] <= '9') {
        used = std::max(used, static_cast<std::size_t>((*cap)[i + 2] - '0'));
      }
    }
  }
  std::string args = p.cap;
  // For cup with "%i%p1%d;%p2%d" this gives "cup 5 10". A string without parameters, or a missing
  // capability, gives the bare name.
  for (std::size_t i = 0; i < used && i < p.params.size(); ++i) {
    args += " " + std::to_string(p.params[i].number());
  }
  return args;
}

// What tput should answer for one capability of one entry.
struct Expected {
  std::string args;                 // tput's arguments: the name and its parameters
  std::optional<bool> present;      // its exit status is 0; unset: not compared
  std::optional<std::string> text;  // what it prints; unset: not compared
  bool extended = false;
  std::string what;  // names the capability in a failure
};

// What one tput call printed, and its exit status.
struct ToolAnswer {
  int status = -1;
  std::string text;
};

// Runs `script` under /bin/sh, pinned to the entry's database, with the
// entry's name as $1 and then `args`. The script follows each tput call with
// a status mark; the answers are what came before each mark.
std::optional<std::vector<ToolAnswer>> run_tput(const DbEntry& e, const std::string& script,
                                                const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  // The word "sh" becomes $0, which makes the entry's name $1. Inside mark(), $1 is the function's
  // own argument, the status. The mark is framed by the control bytes 1 and 2 to stand out from
  // the terminal output around it.
  spec.args = {"-c", "mark() { printf '\\001TPUT-RC:%d\\002' $1; }; " + script, "sh", e.name};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env_changes = {{"TERMINFO", e.dir}, {"TERMINFO_DIRS", e.dir}};
  // Applies to the whole script, which may run many tput calls.
  spec.time_limit = std::chrono::seconds(120);
  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> r =
      platform::run_process(spec);
  // The script ends with a mark or a loop over marks, so a failing tput does not make it fail. A
  // non-zero exit code therefore means that the shell run itself went wrong.
  if (!r.ok() || r.value().exit_code != 0) return std::nullopt;
  std::vector<ToolAnswer> answers;
  std::string_view rest = r.value().out;
  constexpr std::string_view kMark = "\001TPUT-RC:";
  while (!rest.empty()) {
    const std::size_t mark = rest.find(kMark);
    // Looks for the closing byte from the mark onwards, since tput's own output might contain a
    // byte 2 earlier.
    const std::size_t end = rest.find('\002', mark == std::string_view::npos ? 0 : mark);
    // Output that is not followed by a complete mark cannot be assigned to a call, so the whole
    // run is discarded.
    if (mark == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
    const std::string_view status = rest.substr(mark + kMark.size(), end - mark - kMark.size());
    ToolAnswer a;
    // Copied, because `rest` points into the process output, which ends with this function. For
    // "\x1b[31m", then the mark with status 0, the answer is that sequence and 0.
    a.text = std::string(rest.substr(0, mark));
    if (std::from_chars(status.data(), status.data() + status.size(), a.status).ec != std::errc()) {
      return std::nullopt;
    }
    answers.push_back(std::move(a));
    rest.remove_prefix(end + 1);
  }
  return answers;
}

// The quick comparison: three kinds of tput call instead of one per
// capability. The capabilities expected present go to one `tput -S`, each
// followed by `longname`, whose text then separates their answers; its status
// is 0 only if all are there. The standard ones expected absent go to a
// second `tput -S`, whose status is 4 plus the number it did not find. An
// absent extended name ends `tput -S` at once, so each of those is asked
// alone. True only if every answer is as expected; anything else is left to
// the precise comparison, which names what differs.
bool tput_agrees_quickly(const DbEntry& e, const std::string& long_name,
                         const std::vector<Expected>& expected) {
  // The long name is the separator between answers; an empty one would match everywhere.
  if (long_name.empty()) return false;
  std::string present_lines;
  std::string absent_lines;
  std::size_t absent = 0;
  std::vector<std::string> alone;
  // Points into `expected`, in the order in which the answers will appear in the output.
  std::vector<const Expected*> in_order;
  for (const Expected& x : expected) {
    // Entries whose presence is not compared, the numbers, go with the present ones: their text is
    // expected even when the number is absent, as "-1".
    if (x.present.value_or(true)) {
      present_lines += x.args + "\nlongname\n";
      in_order.push_back(&x);
    } else if (!x.extended) {
      absent_lines += x.args + "\n";
      ++absent;
    } else {
      alone.push_back(x.args);
    }
  }
  // The two lists are passed even when empty, so that they stay $2 and $3 and the names asked
  // alone start after `shift 3`.
  std::vector<std::string> args = {present_lines, absent_lines};
  args.insert(args.end(), alone.begin(), alone.end());
  // $2 and $3 are quoted to keep their line breaks, while $a is left unquoted so that "cup 5 10"
  // splits into a name and its parameters.
  const std::optional<std::vector<ToolAnswer>> answers =
      run_tput(e,
               "t=$1; printf '%s' \"$2\" | tput -T\"$t\" -S; mark $?; "
               "printf '%s' \"$3\" | tput -T\"$t\" -S; mark $?; "
               "shift 3; for a in \"$@\"; do tput -T\"$t\" $a; mark $?; done",
               args);
  if (!answers || answers->size() != 2 + alone.size()) return false;
  const ToolAnswer& present = (*answers)[0];
  const ToolAnswer& missing = (*answers)[1];
  if (present.status != 0) return false;
  // Two absent capabilities give status 6, none gives 0. Printed text would mean that one of them
  // was found after all.
  if (missing.status != (absent == 0 ? 0 : 4 + static_cast<int>(absent)) || !missing.text.empty()) {
    return false;
  }
  for (std::size_t i = 2; i < answers->size(); ++i) {
    if ((*answers)[i].status == 0) return false;
  }
  // Walks through the output once: the expected text, then the long name, then the next text. For
  // setaf 1 that could be "\x1b[31m" followed by the long name. Each piece must start exactly
  // where the previous one ended.
  std::string_view rest = present.text;
  for (const Expected* x : in_order) {
    std::size_t cut = 0;
    if (x->text) {
      if (!rest.starts_with(*x->text)) return false;
      cut = x->text->size();
    } else {
      // Text that is not compared is skipped up to the next long name; for a true boolean there is
      // normally nothing to skip.
      cut = rest.find(long_name);
      if (cut == std::string_view::npos) return false;
    }
    rest.remove_prefix(cut);
    if (!rest.starts_with(long_name)) return false;
    rest.remove_prefix(long_name.size());
  }
  // Anything left over is output that no expected answer accounts for.
  return rest.empty();
}

// The precise comparison: one tput call per capability, each difference a
// failure that names it.
void expect_tput_agrees(const DbEntry& e, const std::vector<Expected>& expected) {
  std::vector<std::string> args;
  // Keeps the order of `expected`, so that answer i belongs to capability i. The size check below
  // makes the indexing valid.
  for (const Expected& x : expected) args.push_back(x.args);
  const std::optional<std::vector<ToolAnswer>> answers =
      run_tput(e, "t=$1; shift; for a in \"$@\"; do tput -T\"$t\" $a; mark $?; done", args);
  ASSERT_TRUE(answers.has_value() && answers->size() == expected.size())
      << "tput failed for " << e.name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& x = expected[i];
    const ToolAnswer& a = (*answers)[i];
    // An unset member means that nothing is claimed about it, so status and text are checked
    // independently.
    if (x.present) {
      EXPECT_EQ(*x.present, a.status == 0) << x.what;
    }
    if (x.text) {
      EXPECT_EQ(*x.text, a.text) << x.what;
    }
  }
}

TEST(TermSystemDatabase, ExpansionsAgreeWithTput) {
#ifdef _WIN32
  GTEST_SKIP() << "the comparison runs the system's tput, which a Windows program cannot start";
#endif
  if (!have_tool("/usr/bin/tput") || !have_tool("/bin/sh")) GTEST_SKIP() << "tput is not installed";
  const std::vector<DbEntry> all = system_entries();
  if (all.empty()) GTEST_SKIP() << "no terminfo database on this machine";
  // Well-known entries and a deterministic spread over the rest.
  const std::vector<std::string> known = {"xterm",
                                          "xterm-256color",
                                          "xterm-color",
                                          "screen",
                                          "screen-256color",
                                          "tmux-256color",
                                          "linux",
                                          "vt100",
                                          "vt220",
                                          "ansi",
                                          "rxvt",
                                          "rxvt-unicode-256color",
                                          "putty",
                                          "cygwin",
                                          "konsole-256color",
                                          "st-256color",
                                          "alacritty",
                                          "kitty",
                                          "dumb",
                                          "sun",
                                          "wy50",
                                          "adm3a",
                                          "hp2621",
                                          "ms-terminal",
                                          "mintty",
                                          "interix",
                                          "iris-ansi",
                                          "vt52",
                                          "tek4014"};
  std::vector<DbEntry> chosen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool listed = std::find(known.begin(), known.end(), all[i].name) != known.end();
    // Takes the entries at positions 0, 20, 40 and so on in the sorted list, besides the
    // well-known ones.
    if (listed || i % 20 == 0) chosen.push_back(all[i]);
  }
  const std::vector<Probe> ps = probes();
  for (const DbEntry& e : chosen) {
    const EnvLookup env = env_of({{"TERMINFO", e.dir}, {"TERMINFO_DIRS", e.dir}});
    const std::optional<TermDescription> d = find_term_description(e.name, env, std::nullopt);
    ASSERT_TRUE(d.has_value()) << e.name;
    std::vector<Expected> expected;
    for (const Probe& p : ps) {
      // Points into `d`, which outlives the loop; nullptr means that tput should not find the
      // capability either.
      const std::string* cap = d->string(p.cap);
      Expected x{tput_args(p, cap), cap != nullptr, std::nullopt, p.extended, ""};
      x.what = e.name + " " + x.args;
      // Given no parameters, tput writes a string without expanding it.
      if (cap != nullptr && (x.args != p.cap || cap->find('%') == std::string::npos)) {
        // New variables for each capability, as each comparison is to start without values stored
        // by an earlier one.
        TermVariables vars;
        const auto expansion = expand_capability(*cap, p.params, vars);
        if (!expansion) {
          ADD_FAILURE() << x.what << ": " << expansion.error().message;
          // The failure is already recorded, so the capability is left out instead of being
          // compared with tput.
          continue;
        }
        // The expander copies padding through as text, so it is taken out before the comparison
        // with tput's output.
        x.text = strip_padding(expansion.value());
        x.what += " of " + ::testing::PrintToString(*cap);
      }
      expected.push_back(std::move(x));
    }
    for (const std::string_view name : {"colors", "pairs", "it"}) {
      const std::optional<std::int32_t> n = d->number(name);
      // tput prints a number with a line break, and -1 for one that is absent. The text alone
      // tells these apart, so presence is not compared.
      expected.push_back({std::string(name), std::nullopt, n ? std::to_string(*n) + "\n" : "-1\n",
                          false, e.name + " " + std::string(name)});
    }
    for (const std::string_view name : {"am", "xenl", "bce", "AX", "XT"}) {
      // For a boolean tput answers through its exit status, so that is compared and the text is
      // not. AX and XT are marked as extended, which has them asked one by one when absent.
      expected.push_back({std::string(name), d->flag(name), std::nullopt,
                          name == "AX" || name == "XT", e.name + " " + std::string(name)});
    }
    // The last name is the long description, the text that `longname` prints.
    const std::string long_name = d->names.empty() ? "" : d->names.back();
    // A false result from the quick comparison is not a failure in itself. It leads to the slower
    // run, whose checks decide and report.
    if (!tput_agrees_quickly(e, long_name, expected)) expect_tput_agrees(e, expected);
  }
}

}  // namespace
}  // namespace runner
