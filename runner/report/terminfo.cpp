/*
 * Turns a compiled terminfo entry into maps from capability name to value, finds such entries on
 * disk, and expands the small stack language inside capability strings. find_term_description
 * walks the search directories, reads the first regular file that matches and hands its bytes to
 * the parser, which moves a bounds-checked Reader strictly forward through the sections. A caller
 * then takes a string out of the TermDescription and passes it to expand_capability, which runs a
 * fresh Expander over it. The parser reports rejection through its result type, while the Expander
 * throws internally and expand_capability turns that into a result. State that outlives one
 * expansion lives in the caller's TermVariables.
 */
#include "runner/report/terminfo.h"

#include <charconv>
#include <limits>
#include <utility>

#include "platform/fs.h"

namespace runner {
namespace {

// Standard capability names in the order of their slots in a compiled entry.
constexpr std::string_view kBooleanNames[] = {
    "bw",   "am",   "xsb",   "xhp",  "xenl",  "eo",   "gn",    "hc",  "km",  "hs",
    "in",   "da",   "db",    "mir",  "msgr",  "os",   "eslok", "xt",  "hz",  "ul",
    "xon",  "nxon", "mc5i",  "chts", "nrrmc", "npc",  "ndscr", "ccc", "bce", "hls",
    "xhpa", "crxm", "daisy", "xvpa", "sam",   "cpix", "lpix",
};
// Position is the key here, as in the other two tables: parse() gives the i-th number in the file
// the i-th name, so inserting or dropping an entry renames everything after it. For example, slot
// 0 is "cols" and slot 13 is "colors".
constexpr std::string_view kNumberNames[] = {
    "cols",  "it",    "lines", "lm",   "xmc",    "pb",     "vt",  "wsl",   "nlab",
    "lh",    "lw",    "ma",    "wnum", "colors", "pairs",  "ncv", "bufsz", "spinv",
    "spinh", "maddr", "mjump", "mcs",  "mls",    "npins",  "orc", "orl",   "orhi",
    "orvi",  "cps",   "widcs", "btns", "bitwin", "bitype",
};
constexpr std::string_view kStringNames[] = {
    "cbt",   "bel",    "cr",    "csr",   "tbc",     "clear", "el",      "ed",       "hpa",
    "cmdch", "cup",    "cud1",  "home",  "civis",   "cub1",  "mrcup",   "cnorm",    "cuf1",
    "ll",    "cuu1",   "cvvis", "dch1",  "dl1",     "dsl",   "hd",      "smacs",    "blink",
    "bold",  "smcup",  "smdc",  "dim",   "smir",    "invis", "prot",    "rev",      "smso",
    "smul",  "ech",    "rmacs", "sgr0",  "rmcup",   "rmdc",  "rmir",    "rmso",     "rmul",
    "flash", "ff",     "fsl",   "is1",   "is2",     "is3",   "if",      "ich1",     "il1",
    "ip",    "kbs",    "ktbc",  "kclr",  "kctab",   "kdch1", "kdl1",    "kcud1",    "krmir",
    "kel",   "ked",    "kf0",   "kf1",   "kf10",    "kf2",   "kf3",     "kf4",      "kf5",
    "kf6",   "kf7",    "kf8",   "kf9",   "khome",   "kich1", "kil1",    "kcub1",    "kll",
    "knp",   "kpp",    "kcuf1", "kind",  "kri",     "khts",  "kcuu1",   "rmkx",     "smkx",
    "lf0",   "lf1",    "lf10",  "lf2",   "lf3",     "lf4",   "lf5",     "lf6",      "lf7",
    "lf8",   "lf9",    "rmm",   "smm",   "nel",     "pad",   "dch",     "dl",       "cud",
    "ich",   "indn",   "il",    "cub",   "cuf",     "rin",   "cuu",     "pfkey",    "pfloc",
    "pfx",   "mc0",    "mc4",   "mc5",   "rep",     "rs1",   "rs2",     "rs3",      "rf",
    "rc",    "vpa",    "sc",    "ind",   "ri",      "sgr",   "hts",     "wind",     "ht",
    "tsl",   "uc",     "hu",    "iprog", "ka1",     "ka3",   "kb2",     "kc1",      "kc3",
    "mc5p",  "rmp",    "acsc",  "pln",   "kcbt",    "smxon", "rmxon",   "smam",     "rmam",
    "xonc",  "xoffc",  "enacs", "smln",  "rmln",    "kbeg",  "kcan",    "kclo",     "kcmd",
    "kcpy",  "kcrt",   "kend",  "kent",  "kext",    "kfnd",  "khlp",    "kmrk",     "kmsg",
    "kmov",  "knxt",   "kopn",  "kopt",  "kprv",    "kprt",  "krdo",    "kref",     "krfr",
    "krpl",  "krst",   "kres",  "ksav",  "kspd",    "kund",  "kBEG",    "kCAN",     "kCMD",
    "kCPY",  "kCRT",   "kDC",   "kDL",   "kslt",    "kEND",  "kEOL",    "kEXT",     "kFND",
    "kHLP",  "kHOM",   "kIC",   "kLFT",  "kMSG",    "kMOV",  "kNXT",    "kOPT",     "kPRV",
    "kPRT",  "kRDO",   "kRPL",  "kRIT",  "kRES",    "kSAV",  "kSPD",    "kUND",     "rfi",
    "kf11",  "kf12",   "kf13",  "kf14",  "kf15",    "kf16",  "kf17",    "kf18",     "kf19",
    "kf20",  "kf21",   "kf22",  "kf23",  "kf24",    "kf25",  "kf26",    "kf27",     "kf28",
    "kf29",  "kf30",   "kf31",  "kf32",  "kf33",    "kf34",  "kf35",    "kf36",     "kf37",
    "kf38",  "kf39",   "kf40",  "kf41",  "kf42",    "kf43",  "kf44",    "kf45",     "kf46",
    "kf47",  "kf48",   "kf49",  "kf50",  "kf51",    "kf52",  "kf53",    "kf54",     "kf55",
    "kf56",  "kf57",   "kf58",  "kf59",  "kf60",    "kf61",  "kf62",    "kf63",     "el1",
    "mgc",   "smgl",   "smgr",  "fln",   "sclk",    "dclk",  "rmclk",   "cwin",     "wingo",
    "hup",   "dial",   "qdial", "tone",  "pulse",   "hook",  "pause",   "wait",     "u0",
    "u1",    "u2",     "u3",    "u4",    "u5",      "u6",    "u7",      "u8",       "u9",
    "op",    "oc",     "initc", "initp", "scp",     "setf",  "setb",    "cpi",      "lpi",
    "chr",   "cvr",    "defc",  "swidm", "sdrfq",   "sitm",  "slm",     "smicm",    "snlq",
    "snrmq", "sshm",   "ssubm", "ssupm", "sum",     "rwidm", "ritm",    "rlm",      "rmicm",
    "rshm",  "rsubm",  "rsupm", "rum",   "mhpa",    "mcud1", "mcub1",   "mcuf1",    "mvpa",
    "mcuu1", "porder", "mcud",  "mcub",  "mcuf",    "mcuu",  "scs",     "smgb",     "smgbp",
    "smglp", "smgrp",  "smgt",  "smgtp", "sbim",    "scsd",  "rbim",    "rcsd",     "subcs",
    "supcs", "docr",   "zerom", "csnm",  "kmous",   "minfo", "reqmp",   "getm",     "setaf",
    "setab", "pfxl",   "devt",  "csin",  "s0ds",    "s1ds",  "s2ds",    "s3ds",     "smglr",
    "smgtb", "birep",  "binel", "bicr",  "colornm", "defbi", "endbi",   "setcolor", "slines",
    "dispc", "smpch",  "rmpch", "smsc",  "rmsc",    "pctrm", "scesc",   "scesa",    "ehhlm",
    "elhlm", "elohlm", "erhlm", "ethlm", "evhlm",   "sgr1",  "slength",
};

// Both magic numbers are octal: 0432 is 0x011A, stored as the bytes 1A 01, and 01036 is 0x021E,
// stored as 1E 02. Losing the leading zero would make them decimal and no entry would match.
constexpr std::int32_t kLegacyMagic = 0432;      // 16-bit numbers
constexpr std::int32_t kExtNumberMagic = 01036;  // 32-bit numbers
constexpr std::int32_t kAbsent = -1;
constexpr std::int32_t kCancelled = -2;

// Bounds-checked little-endian reader over the file's bytes.
class Reader {
 public:
  // The reader borrows the bytes, so the file's data must outlive it and every view it hands out.
  explicit Reader(std::string_view data) : data_(data) {}

  // The subtraction cannot wrap, because bytes() is what moves pos_ and it refuses to go past the
  // end.
  std::size_t remaining() const { return data_.size() - pos_; }

  // Comparing n with what is left, rather than pos_ + n with the size, avoids overflow for a large
  // n. On failure neither the position nor `out` changes.
  bool bytes(std::size_t n, std::string_view& out) {
    if (n > remaining()) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }

  bool i16(std::int32_t& out) {
    std::string_view b;
    if (!bytes(2, b)) return false;
    const auto lo = static_cast<unsigned char>(b[0]);
    const auto hi = static_cast<unsigned char>(b[1]);
    // The step through int16_t restores the sign: the bytes FF FF make 0xFFFF, which becomes -1,
    // the mark of an absent capability. Without it the value would be 65535 and pass for a real
    // offset.
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    return true;
  }

  bool i32(std::int32_t& out) {
    std::string_view b;
    if (!bytes(4, b)) return false;
    std::uint32_t v = 0;
    // Goes from the last byte to the first, so the byte at index 3 ends up on top. The work is
    // done in an unsigned value to keep the shifts well defined, and the sign comes back in the
    // final cast.
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    out = static_cast<std::int32_t>(v);
    return true;
  }

  // Numbers and offsets start on an even byte of the file.
  bool align() {
    // Evenness is judged from the start of the data given to the Reader, so this holds only while
    // one Reader covers the whole file. It fails when the padding byte is missing.
    if (pos_ % 2 == 0) return true;
    std::string_view skipped;
    return bytes(1, skipped);
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// What the parser's steps return when they reject the data.
using Fail = TermParseError;

// The NUL-terminated string at `offset` in `table`.
bool string_at(std::string_view table, std::int32_t offset, std::string& out) {
  // An offset equal to the table size is already out of range, and a string must end inside the
  // table. In a table of "ab", NUL, "c", offset 1 gives "b", while offset 3 fails because no NUL
  // follows.
  if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) return false;
  const std::size_t start = static_cast<std::size_t>(offset);
  const std::size_t end = table.find('\0', start);
  if (end == std::string_view::npos) return false;
  out.assign(table.substr(start, end - start));
  return true;
}

// The wide format changes only the numbers; counts and string offsets are 16 bits in both formats.
bool read_number(Reader& r, bool wide, std::int32_t& out) { return wide ? r.i32(out) : r.i16(out); }

// The counts of a section header, each checked to be non-negative.
bool read_counts(Reader& r, std::span<std::int32_t> counts) {
  // After success every count lies in 0..32767, which is what makes the later casts to size_t
  // valid and bounds the vectors sized from them before their data has been read.
  for (std::int32_t& c : counts) {
    if (!r.i16(c) || c < 0) return false;
  }
  return true;
}

// Reads the optional section of capabilities that carry their own names. Everything is read and
// checked before `desc` is touched, and an extended name equal to a standard one replaces the
// value already stored.
platform::Result<void, Fail> parse_extended(Reader& r, bool wide, TermDescription& desc) {
  if (!r.align()) return Fail{"truncated extended section"};
  std::array<std::int32_t, 5> counts{};
  if (!read_counts(r, counts)) return Fail{"bad extended header"};
  const auto [n_bool, n_num, n_str, n_items, table_size] = counts;
  (void)n_items;
  std::string_view bools;
  if (!r.bytes(static_cast<std::size_t>(n_bool), bools)) return Fail{"truncated extended booleans"};
  if (!r.align()) return Fail{"truncated extended section"};
  std::vector<std::int32_t> numbers(static_cast<std::size_t>(n_num));
  for (std::int32_t& n : numbers) {
    if (!read_number(r, wide, n)) return Fail{"truncated extended numbers"};
  }
  // Each extended capability has a name, whatever its kind, so there are more name offsets than
  // value offsets unless the section holds strings alone.
  const std::size_t n_names = static_cast<std::size_t>(n_bool) + static_cast<std::size_t>(n_num) +
                              static_cast<std::size_t>(n_str);
  std::vector<std::int32_t> value_offsets(static_cast<std::size_t>(n_str));
  for (std::int32_t& o : value_offsets) {
    if (!r.i16(o)) return Fail{"truncated extended string offsets"};
  }
  std::vector<std::int32_t> name_offsets(n_names);
  for (std::int32_t& o : name_offsets) {
    if (!r.i16(o)) return Fail{"truncated extended name offsets"};
  }
  std::string_view table;
  if (!r.bytes(static_cast<std::size_t>(table_size), table))
    return Fail{"truncated extended string table"};

  // The values come first in the table; the names follow the last value.
  std::vector<std::optional<std::string>> values(value_offsets.size());
  // Name offsets count from the end of the last value, not from the start of the table. With
  // values "ab" at 0 and "c" at 3, this becomes max(0+2+1, 3+1+1) = 5, so name offset 0 means
  // table byte 5. With no string values it stays 0.
  std::size_t names_start = 0;
  for (std::size_t i = 0; i < value_offsets.size(); ++i) {
    // Any negative offset counts as no value here, whereas the standard section accepts just -1
    // and -2. The slot stays empty but keeps its place, so its name is still matched up below.
    if (value_offsets[i] < 0) continue;  // absent or cancelled
    std::string v;
    if (!string_at(table, value_offsets[i], v)) return Fail{"extended string offset out of range"};
    names_start = std::max(names_start, static_cast<std::size_t>(value_offsets[i]) + v.size() + 1);
    values[i] = std::move(v);
  }
  const std::string_view names = table.substr(std::min(names_start, table.size()));
  std::vector<std::string> cap_names(n_names);
  for (std::size_t i = 0; i < n_names; ++i) {
    if (!string_at(names, name_offsets[i], cap_names[i]) || cap_names[i].empty()) {
      return Fail{"extended name offset out of range"};
    }
  }
  // k runs on through all three loops because the names are stored as booleans, then numbers, then
  // strings. It must advance for skipped values too: with one boolean and two numbers, the first
  // string's name is at index 3 whether or not those were present.
  std::size_t k = 0;
  for (std::size_t i = 0; i < bools.size(); ++i, ++k) {
    if (bools[i] == 1) desc.booleans[cap_names[k]] = true;
  }
  for (std::size_t i = 0; i < numbers.size(); ++i, ++k) {
    // A negative number marks an absent or cancelled capability, so it gets no map entry and
    // lookups report it as missing.
    if (numbers[i] >= 0) desc.numbers[cap_names[k]] = numbers[i];
  }
  for (std::size_t i = 0; i < values.size(); ++i, ++k) {
    if (values[i]) desc.strings[cap_names[k]] = std::move(*values[i]);
  }
  return {};
}

// Reads the sections in file order: header, names, booleans, numbers, string offsets, string
// table, then any extended section. No section records its own position, so each must be consumed
// in full even where its contents are of no use.
platform::Result<TermDescription, Fail> parse(std::string_view data) {
  Reader r(data);
  std::int32_t magic = 0;
  if (!r.i16(magic)) return Fail{"truncated header"};
  if (magic != kLegacyMagic && magic != kExtNumberMagic) return Fail{"bad magic number"};
  const bool wide = magic == kExtNumberMagic;
  std::array<std::int32_t, 5> counts{};
  if (!read_counts(r, counts)) return Fail{"bad header"};
  const auto [names_size, n_bool, n_num, n_str, table_size] = counts;

  TermDescription desc;
  std::string_view names;
  if (!r.bytes(static_cast<std::size_t>(names_size), names)) return Fail{"truncated names"};
  // The names must end with a NUL inside their section; bytes after the first NUL are ignored.
  const std::size_t nul = names.find('\0');
  if (nul == std::string_view::npos) return Fail{"names not terminated"};
  names = names.substr(0, nul);
  // Splits at each bar, so "xterm|X11 terminal" gives two names. Empty pieces are kept, which
  // means the list has at least one element.
  while (true) {
    const std::size_t bar = names.find('|');
    desc.names.emplace_back(names.substr(0, bar));
    if (bar == std::string_view::npos) break;
    names.remove_prefix(bar + 1);
  }

  std::string_view bools;
  if (!r.bytes(static_cast<std::size_t>(n_bool), bools)) return Fail{"truncated booleans"};
  // The 12-byte header is even, so padding depends on the two sections just read: 5 bytes of names
  // and 4 booleans end at byte 21, and one byte is skipped before the numbers.
  if (!r.align()) return Fail{"truncated booleans"};
  // Booleans beyond the known names have been consumed already and are dropped. A byte other than
  // 1 leaves the flag out of the map, which flag() reports as false.
  for (std::size_t i = 0; i < bools.size() && i < std::size(kBooleanNames); ++i) {
    if (bools[i] == 1) desc.booleans[std::string(kBooleanNames[i])] = true;
  }

  for (std::size_t i = 0; i < static_cast<std::size_t>(n_num); ++i) {
    std::int32_t value = 0;
    // The read comes before the check on the name table, since skipping it for unknown slots would
    // leave the reader short of the string offsets.
    if (!read_number(r, wide, value)) return Fail{"truncated numbers"};
    if (value >= 0 && i < std::size(kNumberNames))
      desc.numbers[std::string(kNumberNames[i])] = value;
  }

  std::vector<std::int32_t> offsets(static_cast<std::size_t>(n_str));
  for (std::int32_t& o : offsets) {
    if (!r.i16(o)) return Fail{"truncated string offsets"};
  }
  std::string_view table;
  if (!r.bytes(static_cast<std::size_t>(table_size), table)) return Fail{"truncated string table"};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // Just these two marks mean "no string". Another negative offset, such as -3, reaches
    // string_at and rejects the whole entry.
    if (offsets[i] == kAbsent || offsets[i] == kCancelled) continue;
    std::string value;
    if (!string_at(table, offsets[i], value)) return Fail{"string offset out of range"};
    // A string in a slot without a known name is still checked for range above, then discarded.
    if (i < std::size(kStringNames)) desc.strings[std::string(kStringNames[i])] = std::move(value);
  }

  // A single byte left over can be the padding after an odd-sized string table, so it takes at
  // least two to count as an extended section. If that section is malformed, the standard
  // capabilities already read are given up as well.
  if (r.remaining() > 1) {
    if (auto extended = parse_extended(r, wide, desc); !extended) {
      return std::move(extended).error();
    }
  }
  return desc;
}

// ---- Expansion of parameterised strings ----

class Expander {
 public:
  // At most nine parameters are taken and extras are ignored; missing ones keep their default
  // value. `cap` and `vars` are borrowed and must outlive the expander.
  Expander(std::string_view cap, std::span<const TermParam> params, TermVariables& vars)
      : cap_(cap), vars_(vars) {
    for (std::size_t i = 0; i < params_.size() && i < params.size(); ++i) params_[i] = params[i];
  }

  // Copies plain characters and hands over to escape() with pos_ just past the '%'. The output is
  // moved out at the end, so an Expander is good for one run.
  std::string run() {
    while (pos_ < cap_.size()) {
      const char c = cap_[pos_++];
      if (c != '%') {
        out_.push_back(c);
        continue;
      }
      escape();
    }
    return std::move(out_);
  }

 private:
  // The offset reported is where reading stopped, after the characters already consumed: "%p0"
  // fails at offset 3. The exception unwinds to expand_capability.
  [[noreturn]] void fail(std::string_view what) const {
    std::string message = "cannot expand capability string: ";
    message += what;
    message += " at offset ";
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, pos_);
    message.append(buf, r.ptr);
    throw TermExpandError{std::move(message)};
  }

  char next(std::string_view what) {
    if (pos_ >= cap_.size()) fail(what);
    return cap_[pos_++];
  }

  // An empty stack gives 0, as terminal libraries do: some descriptions carry
  // '%' sequences in strings that were never meant to take parameters.
  TermParam pop() {
    if (stack_.empty()) return TermParam();
    TermParam p = std::move(stack_.back());
    stack_.pop_back();
    return p;
  }

  std::int32_t pop_number() {
    TermParam p = pop();
    if (p.is_text()) fail("number expected, found text");
    return p.number();
  }

  // Text and numbers are not converted into each other: %s on a number fails, just as %d on text
  // does in pop_number().
  std::string pop_text() {
    TermParam p = pop();
    if (!p.is_text()) fail("text expected, found number");
    return p.text();
  }

  void push(TermParam p) { stack_.push_back(std::move(p)); }
  // Results are cut to 32 bits and wrap around, so 2147483647 + 1 is pushed as -2147483648.
  void push_number(std::int64_t v) {
    push(TermParam(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))));
  }

  void escape() {
    const char c = next("'%' at end");
    switch (c) {
      case '%': out_.push_back('%'); return;
      // Just the low byte is written: 65 and 321 both give 'A'.
      case 'c': out_.push_back(static_cast<char>(pop_number())); return;
      case 'p': {
        const char d = next("missing parameter number");
        if (d < '1' || d > '9') fail("bad parameter number");
        // A copy goes on the stack, so a parameter can be pushed again later in the string.
        push(params_[static_cast<std::size_t>(d - '1')]);
        return;
      }
      case 'P': {
        const char v = next("missing variable name");
        variable(v) = pop();
        return;
      }
      case 'g': push(variable(next("missing variable name"))); return;
      case '\'': {
        // The character is taken as it stands, even if it is a '%' or a quote. %'0' pushes 48.
        const char ch = next("unterminated character constant");
        if (next("unterminated character constant") != '\'')
          fail("unterminated character constant");
        push(TermParam(static_cast<std::int32_t>(static_cast<unsigned char>(ch))));
        return;
      }
      case '{': constant(); return;
      case 'l': push(TermParam(static_cast<std::int32_t>(pop_text().size()))); return;
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '>':
      case '<':
      case 'A':
      case 'O': binary(c); return;
      case '!': push(TermParam(pop_number() == 0 ? 1 : 0)); return;
      case '~': push_number(~static_cast<std::int64_t>(pop_number())); return;
      case 'i':
        // Turns the first two parameters from 0-based into 1-based, leaving text alone. It affects
        // later %p pushes but not values already on the stack. With 4 and 9, "%i%p1%d;%p2%d" gives
        // "5;10". The unsigned addition lets the largest number wrap.
        for (std::size_t i = 0; i < 2; ++i) {
          if (!params_[i].is_text())
            params_[i] = TermParam(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(params_[i].number()) + 1u));
        }
        return;
      case '?': return;  // the condition follows
      case 't':
        // A false condition jumps to the else-part, or past the %; if there is none. Take
        // "%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;": with 3 the test holds and the result is "33";
        // with 10 it resumes after the %e and writes "9", then 10 - 8, giving "92".
        if (pop_number() == 0) skip(/*stop_at_else=*/true);
        return;
      // Execution arrives at a %e just when the then-part before it has run, since a false
      // condition lands beyond it. Everything up to the matching %; is therefore passed over,
      // including further else-if branches.
      case 'e': skip(/*stop_at_else=*/false); return;  // end of a then-part
      case ';': return;
      default:
        // Steps back so that format_spec() sees this character again as a flag, a width digit or
        // the conversion itself.
        --pos_;
        formatted();
        return;
    }
  }

  // Lower-case variables belong to this expander and start afresh with each expansion. Upper-case
  // ones are in the caller's TermVariables, so a value stored by one string can be read by a later
  // one.
  TermParam& variable(char v) {
    if (v >= 'a' && v <= 'z') return dynamic_[static_cast<std::size_t>(v - 'a')];
    if (v >= 'A' && v <= 'Z') return vars_.statics[static_cast<std::size_t>(v - 'A')];
    fail("bad variable name");
  }

  void constant() {
    bool negative = false;
    if (pos_ < cap_.size() && cap_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (pos_ < cap_.size() && cap_[pos_] >= '0' && cap_[pos_] <= '9') {
      value = value * 10 + (cap_[pos_] - '0');
      // Checking after each digit stops the 64-bit value from overflowing on a long run of digits.
      // The limit applies before the sign, so 2147483647 is accepted and 2147483648 fails, even
      // with a minus in front.
      if (value > std::numeric_limits<std::int32_t>::max()) fail("integer constant too large");
      ++pos_;
      ++digits;
    }
    if (digits == 0 || next("unterminated integer constant") != '}') fail("bad integer constant");
    push_number(negative ? -value : value);
  }

  void binary(char op) {
    // The right operand was pushed last and so comes off first: "%p1%{8}%-" with 10 computes 10 -
    // 8, not 8 - 10. Working in 64 bits keeps each operation free of overflow, even the lowest
    // number divided by -1; push_number() then wraps the result.
    const std::int64_t b = pop_number();
    const std::int64_t a = pop_number();
    std::int64_t r = 0;
    switch (op) {
      case '+': r = a + b; break;
      case '-': r = a - b; break;
      case '*': r = a * b; break;
      // Division and remainder by zero give 0 rather than an error.
      case '/': r = b == 0 ? 0 : a / b; break;
      case 'm': r = b == 0 ? 0 : a % b; break;
      case '&': r = a & b; break;
      case '|': r = a | b; break;
      case '^': r = a ^ b; break;
      case '=': r = a == b; break;
      case '>': r = a > b; break;
      case '<': r = a < b; break;
      case 'A': r = (a != 0) && (b != 0); break;
      case 'O': r = (a != 0) || (b != 0); break;
      default: fail("bad operator");
    }
    push_number(r);
  }

  // Skips to after the %e (when `stop_at_else`) or the %; that belongs to the
  // current conditional, passing over nested ones.
  void skip(bool stop_at_else) {
    int depth = 0;
    while (pos_ < cap_.size()) {
      if (cap_[pos_++] != '%') continue;
      if (pos_ >= cap_.size()) break;
      // The character after '%' is consumed along with it, so in "%%e" the 'e' is plain text and
      // does not end the search.
      const char c = cap_[pos_++];
      if (c == '?') {
        ++depth;
      } else if (c == ';') {
        // At depth 0 this ends the search in both modes, which is how a conditional without a %e
        // finishes when its condition is false.
        if (depth == 0) return;
        --depth;
      } else if (c == 'e' && depth == 0 && stop_at_else) {
        return;
      } else if (c == '\'') {
        // Steps over the quoted character and its closing quote, so the percent sign in %'%' is
        // not taken for the start of an escape. The clamp keeps pos_ within the string when it is
        // cut short.
        pos_ = std::min(pos_ + 2, cap_.size());
      } else if (c == '{') {
        const std::size_t close = cap_.find('}', pos_);
        pos_ = close == std::string_view::npos ? cap_.size() : close + 1;
      }
    }
    // A conditional left open runs to the end of the string.
  }

  // A %[[:]flags][width[.precision]][doxXs] conversion, as written.
  struct FormatSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    std::size_t width = 0;
    std::optional<std::size_t> precision;
    char conversion = 0;
  };

  // A converted value in its three parts, and whether its padding is zeros.
  struct Field {
    std::string sign;
    std::string prefix;
    std::string body;
    bool zero_padded = false;
  };

  void formatted() {
    const FormatSpec spec = format_spec();
    const char conv = spec.conversion;
    if (conv == 's') {
      write_padded(spec, text_field(spec));
    } else if (conv == 'd' || conv == 'o' || conv == 'x' || conv == 'X') {
      write_padded(spec, number_field(spec));
    } else {
      fail("unknown escape");
    }
  }

  FormatSpec format_spec() {
    FormatSpec spec;
    // Indexing without a bounds check relies on escape() having just put one character back.
    const bool colon = cap_[pos_] == ':';
    if (colon) ++pos_;
    while (pos_ < cap_.size()) {
      const char f = cap_[pos_];
      // '-' and '+' are flags only after a colon, because "%-" and "%+" alone are the arithmetic
      // operators.
      if (colon && f == '-') {
        spec.left = true;
      } else if (colon && f == '+') {
        spec.plus = true;
      } else if (f == '#') {
        spec.alternate = true;
      } else if (f == ' ') {
        spec.space = true;
      } else {
        break;
      }
      ++pos_;
    }
    // The first '0' is the padding flag and the digits after it are the width: "%05d" means zero
    // padding to 5.
    if (pos_ < cap_.size() && cap_[pos_] == '0') {
      spec.zero = true;
      ++pos_;
    }
    spec.width = count();
    if (pos_ < cap_.size() && cap_[pos_] == '.') {
      ++pos_;
      // A '.' without digits is a precision of 0, which is different from having no precision.
      spec.precision = count();
    }
    spec.conversion = next("incomplete format");
    return spec;
  }

  // %s: the text, cut to the precision; padded with spaces.
  Field text_field(const FormatSpec& spec) {
    Field field;
    field.body = pop_text();
    // The precision counts bytes: "%.3s" turns "abcdef" into "abc".
    if (spec.precision && *spec.precision < field.body.size()) field.body.resize(*spec.precision);
    return field;
  }

  // %d, %o, %x, %X: a precision gives the least number of digits and turns
  // zero padding off.
  Field number_field(const FormatSpec& spec) {
    const char conv = spec.conversion;
    const std::int32_t v = pop_number();
    Field field;
    std::uint64_t magnitude = 0;
    int base = 10;
    if (conv == 'd') {
      // Widening before negating lets -2147483648 have a magnitude, which would not fit in 32
      // bits.
      magnitude = v < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(v))
                        : static_cast<std::uint64_t>(v);
      if (v < 0)
        field.sign = "-";
      else if (spec.plus)
        field.sign = "+";
      else if (spec.space)
        field.sign = " ";
    } else {
      // The unsigned conversions show the 32-bit pattern without a sign, so -1 with %x gives
      // "ffffffff".
      magnitude = static_cast<std::uint32_t>(v);
      base = conv == 'o' ? 8 : 16;
    }
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    std::string& body = field.body;
    body.assign(buf, r.ptr);
    if (conv == 'X') {
      for (char& ch : body) {
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
      }
    }
    // With 42, "%05d" gives "00042", while "%05.3d" gives "042" after two spaces.
    field.zero_padded = spec.zero && !spec.precision;
    if (spec.precision) {
      // A precision of 0 writes no digits at all for the value 0.
      if (*spec.precision == 0 && magnitude == 0) body.clear();
      if (body.size() < *spec.precision) body.insert(0, *spec.precision - body.size(), '0');
    }
    // Done after the precision, so a zero it has already supplied is enough: 8 is "10" in octal,
    // and both "%#o" and "%#.3o" give "010".
    if (spec.alternate && conv == 'o' && (body.empty() || body.front() != '0')) body.insert(0, "0");
    if (spec.alternate && conv != 'o' && conv != 'd' && magnitude != 0)
      field.prefix = conv == 'x' ? "0x" : "0X";
    return field;
  }

  // The field padded to the width: on the right when left-aligned, else on
  // the left, with zeros after the sign and prefix when zero-padded.
  void write_padded(const FormatSpec& spec, const Field& field) {
    const std::size_t length = field.sign.size() + field.prefix.size() + field.body.size();
    // Padding counts the sign and prefix too. For 255, "%#06x" has the prefix "0x" and the body
    // "ff", so two zeros go between them: "0x00ff". A field longer than the width is written
    // whole.
    const std::size_t pad = spec.width > length ? spec.width - length : 0;
    // Left alignment wins over zero padding, since zeros on the right would change the number.
    if (spec.left) {
      out_ += field.sign + field.prefix + field.body;
      out_.append(pad, ' ');
    } else if (field.zero_padded) {
      out_ += field.sign + field.prefix;
      out_.append(pad, '0');
      out_ += field.body;
    } else {
      out_.append(pad, ' ');
      out_ += field.sign + field.prefix + field.body;
    }
  }

  std::size_t count() {
    std::size_t n = 0;
    while (pos_ < cap_.size() && cap_[pos_] >= '0' && cap_[pos_] <= '9') {
      n = n * 10 + static_cast<std::size_t>(cap_[pos_] - '0');
      // Tested after each digit, which keeps n from overflowing and bounds the padding one escape
      // can ask for; 4096 is still accepted. No digits at all give 0.
      if (n > 4096) fail("field width too large");
      ++pos_;
    }
    return n;
  }

  std::string_view cap_;
  std::size_t pos_ = 0;
  std::array<TermParam, 9> params_{};
  std::array<TermParam, 26> dynamic_{};
  TermVariables& vars_;
  std::vector<TermParam> stack_;
  std::string out_;
};

// The name becomes the last component of a path, so separators and the dot names are refused to
// keep the lookup within the chosen directory. A NUL could cut the path short in a system call.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> env_text(const EnvLookup& env, std::string_view name) {
  platform::EnvValue v = env(name);
  if (!v.present()) return std::nullopt;
  return std::move(v.value);
}

}  // namespace

bool TermDescription::flag(std::string_view name) const {
  const auto it = booleans.find(name);
  return it != booleans.end() && it->second;
}

std::optional<std::int32_t> TermDescription::number(std::string_view name) const {
  const auto it = numbers.find(name);
  if (it == numbers.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into the map, so it lasts only as long as this description and that entry do.
const std::string* TermDescription::string(std::string_view name) const {
  const auto it = strings.find(name);
  return it == strings.end() ? nullptr : &it->second;
}

platform::Result<TermDescription, TermParseError> parse_term_description(std::string_view data) {
  return parse(data);
}

TermDescription builtin_cygwin_description() {
  TermDescription d;
  d.names = {"cygwin"};
  // A hex escape takes every hex digit that follows it, and here '[' ends it. Text starting with
  // 0-9 or a-f right after "\x1b" would need a split literal.
  d.strings["sgr0"] = "\x1b[0m";
  d.strings["bold"] = "\x1b[1m";
  d.strings["setaf"] = "\x1b[3%p1%dm";
  d.strings["setab"] = "\x1b[4%p1%dm";
  d.numbers["colors"] = 8;
  return d;
}

int colour_count(const TermDescription& description) {
  // Colours need both the foreground and the background string; a count in the entry is not enough
  // by itself. Without a "colors" number the answer is also 0.
  if (description.string("setaf") == nullptr || description.string("setab") == nullptr) return 0;
  return description.number("colors").value_or(0);
}

std::vector<std::string> terminfo_search_dirs(const EnvLookup& env,
                                              const std::optional<std::string>& home) {
  std::vector<std::string> dirs;
  if (std::optional<std::string> dir = env_text(env, "TERMINFO")) dirs.push_back(std::move(*dir));
  // TERMINFO_DIRS replaces the home and system directories instead of adding to them, while
  // TERMINFO stays in front either way. An empty entry stands for the system directory: ":/opt/ti"
  // gives "/usr/share/terminfo" and then "/opt/ti".
  if (std::optional<std::string> list = env_text(env, "TERMINFO_DIRS")) {
    std::string_view rest = *list;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      dirs.emplace_back(entry.empty() ? std::string_view("/usr/share/terminfo") : entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  } else {
    if (home) dirs.push_back(platform::fs::join(*home, ".terminfo"));
    for (const char* d :
         {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
      dirs.emplace_back(d);
    }
  }
  return dirs;
}

std::optional<TermDescription> find_term_description(std::string_view name, const EnvLookup& env,
                                                     const std::optional<std::string>& home) {
  if (!safe_entry_name(name)) return std::nullopt;
  // Entries are filed under the first character or its two-digit hex code, so "xterm" is looked
  // for in "x" and then in "78". The unsigned type keeps a byte above 127 from giving a negative
  // index.
  const auto first = static_cast<unsigned char>(name.front());
  const char hex[] = {"0123456789abcdef"[first >> 4], "0123456789abcdef"[first & 0xF], '\0'};
  const std::string subdirs[] = {std::string(1, name.front()), std::string(hex)};
  for (const std::string& dir : terminfo_search_dirs(env, home)) {
    if (dir.empty() || !platform::fs::known_to_exist(dir)) continue;
    for (const std::string& sub : subdirs) {
      const std::string path = platform::fs::join(platform::fs::join(dir, sub), name);
      if (!platform::fs::known_to_exist(path)) continue;
      platform::Result<platform::fs::RegularFileRead> file =
          platform::fs::read_regular_file(path, kMaxTermDescriptionSize);
      // The first regular file found settles the search: if it cannot be read, is too large or
      // does not parse, the result is nothing, and later directories are not tried.
      if (!file) return std::nullopt;
      using Status = platform::fs::RegularFileRead::Status;
      // Only a regular file is an entry: anything else is passed over as if absent.
      if (file.value().status == Status::NotRegular) continue;
      if (file.value().status == Status::TooLarge) return std::nullopt;
      platform::Result<TermDescription, TermParseError> parsed =
          parse_term_description(file.value().bytes);
      if (parsed) return std::move(parsed).value();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

platform::Result<std::string, TermExpandError> expand_capability(std::string_view cap,
                                                                 std::span<const TermParam> params,
                                                                 TermVariables& vars) {
  // The expander leaves its recursion by throwing the error; it goes no further.
  try {
    // Static variables set before a failure keep their new values, since the expander writes
    // straight into `vars`.
    return Expander(cap, params, vars).run();
  } catch (TermExpandError& error) {
    return std::move(error);
  }
}

std::string strip_padding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with("$<")) {
      std::size_t j = i + 2;
      std::size_t digits = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
      if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
      }
      while (j < text.size() && (text[j] == '*' || text[j] == '/')) ++j;
      if (digits > 0 && j < text.size() && text[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    // When the mark turns out malformed, just its '$' is copied and scanning goes on from the next
    // character, so "$<abc>" comes through unchanged.
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace runner
