/*
 * Drives the two colouring writers, the colour decision and the choice of writer, and compares
 * exactly what reaches the output. RecordingStream and RecordingConsole append to one shared
 * EventLog, so a test can check how writes, flushes and attribute changes are interleaved; where
 * just the bytes matter, a StringStream is enough. The writers and both recorders keep references,
 * so every test declares the log first, then the stream and console, and the writer last. The
 * tests of open_console_writer depend on the machine in one point, the presence of an xterm entry,
 * and skip their last checks without it.
 */
#include "runner/report/console_writer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "runner/report/io_error.h"
#include "runner/report/reporters_test_support.h"

namespace runner {
namespace {

using std::string_literals::operator""s;

// One log of what reached the output and the console, in order.
struct EventLog {
  // Entries have the forms "write:" plus the bytes, "flush", and "attr:" plus two hex digits.
  std::vector<std::string> events;
};

// With a failure switch on, the operation throws before it logs anything, so a failed write or
// flush leaves no event and no text. Tests use this to tell how far an operation got.
class RecordingStream : public OutputStream {
 public:
  explicit RecordingStream(EventLog& log) : log_(log) {}
  void write(std::string_view bytes) override {
    if (fail_writes)
      throw IoError(platform::Error{platform::ErrorKind::BrokenPipe, "write", 32, "Broken pipe"});
    log_.events.push_back("write:" + std::string(bytes));
    text += bytes;
  }
  void flush() override {
    if (fail_flushes)
      throw IoError(platform::Error{platform::ErrorKind::Other, "flush", 5, "I/O error"});
    log_.events.push_back("flush");
  }
  std::string text;
  bool fail_writes = false;
  bool fail_flushes = false;

 private:
  EventLog& log_;
};

// The event of setting console attribute `a`.
std::string attr_event(std::uint16_t a) {
  // Two lower-case digits for the low byte, high nibble first: 0x1E gives "attr:1e". Bits above
  // the low byte are dropped.
  static constexpr char kHex[] = "0123456789abcdef";
  return "attr:"s + kHex[(a >> 4) & 0xF] + kHex[a & 0xF];
}

class RecordingConsole : public platform::ConsoleApi {
 public:
  // nullopt plays a screen buffer that cannot be read. The value stays fixed: set_text_attribute
  // only logs, so screen_attributes never returns a colour the writer has set.
  RecordingConsole(EventLog& log, std::optional<std::uint16_t> attributes)
      : log_(log), attributes_(attributes) {}
  std::optional<std::uint16_t> screen_attributes() override { return attributes_; }
  void set_text_attribute(std::uint16_t a) override { log_.events.push_back(attr_event(a)); }

 private:
  EventLog& log_;
  std::optional<std::uint16_t> attributes_;
};

// ---- ConsoleAttrWriter ----

struct AttrCase {
  std::optional<std::uint16_t> screen;
  // In terminfo numbering, while the two strings below are console attributes, where the red and
  // blue bits change places: 1 becomes 4, 3 becomes 6 and 6 becomes 3.
  int colour;
  const char* coloured;  // attribute after set_foreground(colour)
  const char* reset;     // attribute after reset
};

// A colour replaces the whole foreground nibble, its bright bit included, and leaves the
// background nibble alone. On screen 0x1E, colour 1 gives 0x14: background 1 stays and foreground
// E becomes 4. On 0x8F, colour 9 is bright red, so 1 turns into 4 and the bright bit is kept,
// which gives 0x8C.
TEST(ConsoleAttrWriter, AttributesOverTheDefaults) {
  const AttrCase cases[] = {
      {0x07, 1, "attr:04", "attr:07"},  // red on black, back to white on black
      {0x07, 2, "attr:02", "attr:07"},         {0x07, 3, "attr:06", "attr:07"},
      {0x1E, 1, "attr:14", "attr:1e"},  // bright yellow on blue keeps its background
      {0x1E, 2, "attr:12", "attr:1e"},         {0x1E, 3, "attr:16", "attr:1e"},
      {0xF0, 1, "attr:f4", "attr:f0"},          // black on bright white
      {0x8F, 9, "attr:8c", "attr:8f"},          // bright red over bright white on grey
      {std::nullopt, 1, "attr:04", "attr:07"},  // no console: white on black
      {std::nullopt, 4, "attr:01", "attr:07"}, {0x07, 13, "attr:0d", "attr:07"},  // bright magenta
      {0x07, 6, "attr:03", "attr:07"},
  };
  for (const AttrCase& c : cases) {
    EventLog log;
    RecordingStream out(log);
    RecordingConsole console(log, c.screen);
    ConsoleAttrWriter w(out, console);
    EXPECT_TRUE(w.set_foreground(c.colour));
    EXPECT_TRUE(w.reset());
    // Both colour operations flush first and set the attribute second, even though nothing has
    // been written yet.
    const std::vector<std::string> expected = {"flush", c.coloured, "flush", c.reset};
    EXPECT_EQ(log.events, expected)
        << "screen " << (c.screen ? int{*c.screen} : -1) << " colour " << c.colour;
  }
}

TEST(ConsoleAttrWriter, ReadsDefaultsThroughTheColourTable) {
  struct Case {
    std::uint16_t screen;
    int fg, bg;
  };
  // The fg and bg columns hold the terminfo numbers. For 0x93 the low nibble 3 swaps its red and
  // blue bits to 6, and the high nibble 9 is 8 + 1, which becomes 8 + 4 = 12.
  const Case cases[] = {{0x07, 7, 0}, {0x1E, 11, 4}, {0x4F, 15, 1}, {0x25, 5, 2}, {0x93, 6, 12}};
  for (const Case& c : cases) {
    EventLog log;
    RecordingStream out(log);
    RecordingConsole console(log, c.screen);
    ConsoleAttrWriter w(out, console);
    out.fail_flushes = true;  // leaves only the attributes in the log
    // A colour keeps the default background; a reset brings back both defaults.
    // attribute_for is one to one, so the attributes pin the defaults down.
    EXPECT_TRUE(w.set_foreground(0));
    EXPECT_TRUE(w.reset());
    const std::vector<std::string> expected = {
        attr_event(ConsoleAttrWriter::attribute_for(0, c.bg)),
        attr_event(ConsoleAttrWriter::attribute_for(c.fg, c.bg))};
    EXPECT_EQ(log.events, expected) << c.screen;
    // Checks that attribute_for undoes the reading of the defaults, so a reset restores the very
    // attribute the screen had.
    EXPECT_EQ(ConsoleAttrWriter::attribute_for(c.fg, c.bg), c.screen);
  }
}

TEST(ConsoleAttrWriter, FlushesBeforeEveryAttributeSoTextKeepsItsOrder) {
  EventLog log;
  RecordingStream out(log);
  RecordingConsole console(log, 0x07);
  ConsoleAttrWriter w(out, console);
  write_plain(w, "test a ... ");
  write_coloured(w, "ok", Colour::Green, true);
  write_plain(w, "\n");
  // The two flushes in a row come from different places: the first ends write_plain, the second is
  // made by set_foreground before it changes the attribute. Without that order, buffered text
  // could appear in the wrong colour. After "ok" the same holds for reset, and the flush behind
  // "attr:07" is the one that ends write_coloured.
  const std::vector<std::string> expected = {"write:test a ... ", "flush", "flush",   "attr:02",
                                             "write:ok",          "flush", "attr:07", "flush",
                                             "write:\n",          "flush"};
  EXPECT_EQ(log.events, expected);
}

TEST(ConsoleAttrWriter, IgnoresFlushErrorsBeforeAttributeCalls) {
  EventLog log;
  RecordingStream out(log);
  RecordingConsole console(log, 0x07);
  ConsoleAttrWriter w(out, console);
  out.fail_flushes = true;
  EXPECT_TRUE(w.set_foreground(1));
  EXPECT_TRUE(w.reset());
  // The failed flushes are missing here because the stream throws before logging; the attributes
  // were set all the same.
  EXPECT_EQ(log.events, (std::vector<std::string>{"attr:04", "attr:07"}));
  // The flush of write_plain itself still reports.
  EXPECT_THROW(write_plain(w, "x"), IoError);
}

// ---- TerminfoWriter ----

TermDescription description(std::vector<std::pair<std::string, std::string>> strings,
                            std::optional<std::int32_t> colors) {
  // Builds a description from just the given strings. Without `colors` the number is left out
  // altogether, which is a different case from a count of zero.
  TermDescription d;
  d.names = {"test"};
  for (auto& [k, v] : strings) d.strings[k] = v;
  if (colors) d.numbers["colors"] = *colors;
  return d;
}

TEST(TerminfoWriter, ColourCountNeedsBothColourStrings) {
  StringStream out;
  struct Case {
    std::vector<std::pair<std::string, std::string>> strings;
    std::optional<std::int32_t> colors;
    int expected;
  };
  // The number counts only when both setaf and setab are there: 8 with one of them missing gives
  // 0, and so do both strings without a number.
  const Case cases[] = {
      {{{"setaf", "a"}, {"setab", "b"}}, 8, 8},
      {{{"setaf", "a"}, {"setab", "b"}}, 256, 256},
      {{{"setaf", "a"}}, 8, 0},
      {{{"setab", "b"}}, 8, 0},
      {{{"setaf", "a"}, {"setab", "b"}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour_count(description(c.strings, c.colors)), c.expected);
  }
}

TEST(TerminfoWriter, WritesColourAndResetSequences) {
  StringStream out;
  TerminfoWriter w(out, builtin_cygwin_description());
  write_plain(w, "test a ... ");
  write_coloured(w, "FAILED", Colour::Red, true);
  write_coloured(w, "ok", Colour::Green, true);
  write_coloured(w, "ignored", Colour::Yellow, true);
  // Each coloured word is wrapped in its own sequence and reset, so no colour runs on into the
  // next text. Red is 1 and comes out as "31".
  EXPECT_EQ(out.text(), "test a ... \x1b[31mFAILED\x1b[0m\x1b[32mok\x1b[0m\x1b[33mignored\x1b[0m");
}

TEST(TerminfoWriter, ColoursAtOrAboveTheCountWriteNothing) {
  StringStream out;
  TerminfoWriter w(out, builtin_cygwin_description());
  // The built-in description has 8 colours, so 7 is the last one accepted and 8 the first one
  // refused. A refused colour returns false and adds no bytes, which is why the text holds one
  // sequence.
  EXPECT_TRUE(w.set_foreground(7));
  EXPECT_FALSE(w.set_foreground(8));
  EXPECT_FALSE(w.set_foreground(-1));
  EXPECT_EQ(out.text(), "\x1b[37m");
}

TEST(TerminfoWriter, ResetUsesTheFirstStringPresent) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> strings;
    bool did;
    std::string expected;
  };
  // This string adds ";7" when parameter 1 is not zero and ";1" when parameter 6 is not zero. The
  // expected "\x1b[0m" therefore also shows that reset expands "sgr" with both of them zero.
  const std::string sgr = "\x1b[0%?%p1%t;7%;%?%p6%t;1%;m";
  const Case cases[] = {
      {{{"sgr0", "\x1b[m"}, {"sgr", sgr}, {"op", "\x1b[39m"}}, true, "\x1b[m"},
      {{{"sgr", sgr}, {"op", "\x1b[39m"}}, true, "\x1b[0m"},
      {{{"op", "\x1b[39;49m"}}, true, "\x1b[39;49m"},
      {{{"sgr0", "\x1b[m$<2>"}}, true, "\x1b[m"},  // padding is not written
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    StringStream out;
    TerminfoWriter w(out, description(c.strings, 8));
    EXPECT_EQ(w.reset(), c.did);
    EXPECT_EQ(out.text(), c.expected);
  }
}

// The count of 8 and the "setab" entry are needed to get past the colour check; otherwise
// set_foreground(1) would return false and never expand the broken string.
TEST(TerminfoWriter, ExpansionErrorIsInvalidData) {
  StringStream out;
  TerminfoWriter w(out,
                   description({{"setaf", "\x1b[3%p1%zm"}, {"setab", "x"}, {"sgr0", "%p0"}}, 8));
  for (int step = 0; step < 2; ++step) {
    try {
      step == 0 ? w.set_foreground(1) : w.reset();
      ADD_FAILURE() << "no error at step " << step;
    } catch (const IoError& e) {
      EXPECT_EQ(e.error().kind, platform::ErrorKind::InvalidData);
      // The message has to name the string that failed, so that a bad terminal description can be
      // traced.
      EXPECT_NE(std::string(e.what()).find(step == 0 ? "setaf" : "sgr0"), std::string::npos)
          << e.what();
    }
  }
  // "\x1b[3" stands before the bad operator in setaf, yet nothing was written: a string is
  // expanded completely before its first byte goes out.
  EXPECT_EQ(out.text(), "");
}

// ---- write_plain / write_coloured ----

TEST(WriteColoured, WithColourOffEqualsWritePlain) {
  for (const bool terminfo : {false, true}) {
    // Each writer gets its own log, so the two can be compared event by event. With colour off,
    // not even the flush that ConsoleAttrWriter makes before an attribute may appear.
    EventLog plain_log, coloured_log;
    RecordingStream plain_out(plain_log), coloured_out(coloured_log);
    RecordingConsole plain_console(plain_log, 0x07), coloured_console(coloured_log, 0x07);
    std::unique_ptr<ConsoleWriter> a, b;
    if (terminfo) {
      a = std::make_unique<TerminfoWriter>(plain_out, builtin_cygwin_description());
      b = std::make_unique<TerminfoWriter>(coloured_out, builtin_cygwin_description());
    } else {
      a = std::make_unique<ConsoleAttrWriter>(plain_out, plain_console);
      b = std::make_unique<ConsoleAttrWriter>(coloured_out, coloured_console);
    }
    write_plain(*a, "FAILED");
    write_coloured(*b, "FAILED", Colour::Red, false);
    EXPECT_EQ(plain_log.events, coloured_log.events);
    EXPECT_EQ(coloured_log.events, (std::vector<std::string>{"write:FAILED", "flush"}));
  }
}

TEST(WriteColoured, FirstErrorEndsTheOperation) {
  EventLog log;
  RecordingStream out(log);
  TerminfoWriter w(out, builtin_cygwin_description());
  out.fail_writes = true;
  // The colour sequence is the first write, so its error ends the call before the text is tried.
  EXPECT_THROW(write_coloured(w, "ok", Colour::Green, true), IoError);
  EXPECT_THROW(write_plain(w, "ok"), IoError);
  EXPECT_TRUE(log.events.empty());
  out.fail_writes = false;
  out.fail_flushes = true;
  EXPECT_THROW(write_coloured(w, "ok", Colour::Green, true), IoError);
  // All three writes are logged before the flush throws, so the only flush of a TerminfoWriter
  // comes after the reset.
  EXPECT_EQ(log.events, (std::vector<std::string>{"write:\x1b[32m", "write:ok", "write:\x1b[0m"}));
}

TEST(UseColour, Decision) {
  struct Case {
    ColorChoice choice;
    bool no_capture, terminal, expected;
  };
  // Always and Never ignore the other two values. Auto needs a terminal and no_capture false, so
  // each of its last two cases breaks one of the conditions.
  const Case cases[] = {
      {ColorChoice::Always, false, false, true}, {ColorChoice::Always, true, false, true},
      {ColorChoice::Never, false, true, false},  {ColorChoice::Auto, false, true, true},
      {ColorChoice::Auto, true, true, false},    {ColorChoice::Auto, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(use_colour(c.choice, c.no_capture, c.terminal), c.expected)
        << static_cast<int>(c.choice) << c.no_capture << c.terminal;
  }
}

TEST(UseColour, NoColorTurnsOnlyAutoOff) {
  platform::EnvValue not_text;
  not_text.state = platform::EnvValue::State::NotUnicode;
  const platform::EnvValue absent = platform::EnvValue::absent();
  const platform::EnvValue empty = platform::EnvValue::of("");
  const platform::EnvValue one = platform::EnvValue::of("1");
  const platform::EnvValue zero = platform::EnvValue::of("0");
  struct Case {
    ColorChoice choice;
    const platform::EnvValue& no_color;
    ColorChoice expected;
  };
  // Any value that is not empty counts, so "0" turns Auto off just as "1" does. Always stays even
  // then.
  const Case cases[] = {
      {ColorChoice::Auto, absent, ColorChoice::Auto},
      {ColorChoice::Auto, empty, ColorChoice::Auto},
      {ColorChoice::Auto, one, ColorChoice::Never},
      {ColorChoice::Auto, zero, ColorChoice::Never},
      {ColorChoice::Auto, not_text, ColorChoice::Never},
      {ColorChoice::Always, one, ColorChoice::Always},
      {ColorChoice::Never, absent, ColorChoice::Never},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_no_color(c.choice, c.no_color), c.expected)
        << static_cast<int>(c.choice) << " NO_COLOR=" << c.no_color.value;
  }
}

// ---- open_console_writer ----

using report_testing::env_of;

// The kind of writer chosen, and for a TerminfoWriter its first name.
std::string chosen(const std::vector<std::pair<std::string, std::string>>& vars) {
  StringStream out;
  EventLog log;
  RecordingConsole console(log, 0x07);
  // Passing nullopt for the home directory keeps a ~/.terminfo of whoever runs the tests from
  // changing the result.
  const std::unique_ptr<ConsoleWriter> w =
      open_console_writer(out, env_of(vars), console, std::nullopt);
  if (auto* t = dynamic_cast<TerminfoWriter*>(w.get()))
    return "terminfo:" + t->description().names.front();
  if (dynamic_cast<ConsoleAttrWriter*>(w.get()) != nullptr) return "console";
  return "other";
}

TEST(OpenConsoleWriter, ChoosesTheWriter) {
  std::string db;
  // Terminfo files lie in a directory named after the first letter, hence x/xterm. When both roots
  // have the entry, the later one is used.
  for (const char* root : {"/lib/terminfo", "/usr/share/terminfo"}) {
    if (platform::fs::known_to_exist(std::string(root) + "/x/xterm")) db = root;
  }
  const std::string nowhere = "/nonexistent-terminfo-dir";
  EXPECT_EQ(chosen({}), "console");
  EXPECT_EQ(chosen({{"MSYSCON", "mintty.exe"}}), "console");  // no TERM: no terminfo at all
  EXPECT_EQ(chosen({{"TERM", "no-such-terminal"}, {"TERMINFO_DIRS", nowhere}}), "console");
  EXPECT_EQ(
      chosen({{"TERM", "no-such-terminal"}, {"TERMINFO_DIRS", nowhere}, {"MSYSCON", "mintty.exe"}}),
      "terminfo:cygwin");
  // The value has to be "mintty.exe"; "mintty" alone does not select the built-in description. An
  // empty TERM behaves like an unknown name, unlike a missing one, which rules out terminfo
  // altogether.
  EXPECT_EQ(
      chosen({{"TERM", "no-such-terminal"}, {"TERMINFO_DIRS", nowhere}, {"MSYSCON", "mintty"}}),
      "console");
  EXPECT_EQ(chosen({{"TERM", ""}, {"TERMINFO_DIRS", nowhere}, {"MSYSCON", "mintty.exe"}}),
            "terminfo:cygwin");
  EXPECT_EQ(chosen({{"TERM", ""}, {"TERMINFO_DIRS", nowhere}}), "console");
  // Skipping here, not at the top, lets the checks that need no installed entry run on every
  // machine.
  if (db.empty()) GTEST_SKIP() << "no xterm entry on this machine";
  // A description that is found wins over the built-in one for mintty.
  EXPECT_EQ(chosen({{"TERM", "xterm"}, {"TERMINFO_DIRS", db}, {"MSYSCON", "mintty.exe"}}),
            "terminfo:xterm");
  // Here the directory is given by TERMINFO, while TERMINFO_DIRS leads nowhere.
  EXPECT_EQ(chosen({{"TERM", "xterm"}, {"TERMINFO", db}, {"TERMINFO_DIRS", nowhere}}),
            "terminfo:xterm");
}

}  // namespace
}  // namespace runner
