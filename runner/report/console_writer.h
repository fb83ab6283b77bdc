// The report output on standard output and how text in it is coloured.
#ifndef RUNNER_CONSOLE_WRITER_H
#define RUNNER_CONSOLE_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "runner/env_lookup.h"
#include "runner/report/report_options.h"
#include "runner/report/terminfo.h"

namespace runner {

// Colours numbered like terminfo: 0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white; +8 for the bright variant.
enum class Colour : int { Red = 1, Green = 2, Yellow = 3 };

// Where report bytes go. Write and flush failures raise IoError.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;
};

// The process's standard output.
OutputStream& stdout_stream();

// Stops the report on standard output for good: later writes to
// stdout_stream() wait forever. A write in progress is waited for a moment.
// For an interrupted run, which must not report what the interruption caused.
void hold_report_output() noexcept;

// Bytes kept in memory: a listing gathered to be written at once, or what a
// test reads back.
class StringStream : public OutputStream {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The report output with its two colour operations. Both return whether they
// did anything; errors raise IoError.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(OutputStream& out) : out_(out) {}
  virtual ~ConsoleWriter() = default;
  void write(std::string_view bytes) { out_.write(bytes); }
  void flush() { out_.flush(); }
  virtual bool set_foreground(int colour) = 0;
  virtual bool reset() = 0;

 protected:
  OutputStream& out_;
};

// Writes the text and flushes.
void write_plain(ConsoleWriter& w, std::string_view text);
// With colour on: set_foreground, write, reset, flush. Otherwise write_plain.
void write_coloured(ConsoleWriter& w, std::string_view text, Colour colour, bool use_colour);

// A writer that never colours (listings, machine-readable formats, tests).
class PlainWriter : public ConsoleWriter {
 public:
  using ConsoleWriter::ConsoleWriter;
  bool set_foreground(int) override { return false; }
  bool reset() override { return false; }
};

// Colours by escape sequences from a terminal description, with as many
// colours as colour_count(description) (terminfo.h). set_foreground(c) writes
// the expanded "setaf" with c when c is below the count; reset writes the
// expanded first of "sgr0", "sgr", "op" it has.
// Padding specifications ("$<5>") are left out of what is written. A string
// that cannot be expanded raises IoError of kind InvalidData.
class TerminfoWriter : public ConsoleWriter {
 public:
  TerminfoWriter(OutputStream& out, TermDescription description);
  bool set_foreground(int colour) override;
  bool reset() override;
  const TermDescription& description() const { return description_; }

 private:
  void write_expanded(std::string_view name, const std::string& cap,
                      std::span<const TermParam> params);

  TermDescription description_;
  TermVariables variables_;
  int colours_ = 0;
};

// Colours by console text attributes. The defaults are read once from the
// screen buffer (white on black when that fails). Applying the colours flushes
// the output first (errors ignored) so that text written before keeps its
// colour; both colour operations always report true.
class ConsoleAttrWriter : public ConsoleWriter {
 public:
  ConsoleAttrWriter(OutputStream& out, platform::ConsoleApi& console);
  bool set_foreground(int colour) override;
  bool reset() override;

  // The console attribute for a foreground and background colour.
  static std::uint16_t attribute_for(int foreground, int background);

 private:
  void apply();

  platform::ConsoleApi& console_;
  int default_fg_ = 7;
  int default_bg_ = 0;
  int fg_ = 7;
  int bg_ = 0;
};

// Looks up the environment; the terminfo search and the console-attribute
// defaults are taken from the system. Returns a TerminfoWriter when a terminal
// description is found (or the built-in one for mintty), else a
// ConsoleAttrWriter.
std::unique_ptr<ConsoleWriter> open_console_writer(OutputStream& out, const EnvLookup& env,
                                                   platform::ConsoleApi& console);
// As above with the home directory for the ~/.terminfo entry given (nullopt:
// that entry is skipped).
std::unique_ptr<ConsoleWriter> open_console_writer(OutputStream& out, const EnvLookup& env,
                                                   platform::ConsoleApi& console,
                                                   const std::optional<std::string>& home);

// The colour decision: Always on; Never off; Auto on exactly when capture is on
// and standard output is a terminal.
bool use_colour(ColorChoice choice, bool no_capture, bool stdout_is_terminal);

// The choice once NO_COLOR is seen: set and not empty (a value that is not
// text counts as set), Auto colours nothing; Always and Never stay.
ColorChoice apply_no_color(ColorChoice choice, const platform::EnvValue& no_color);

}  // namespace runner

#endif  // RUNNER_CONSOLE_WRITER_H
