// The report output on standard output and how text in it is coloured.
#ifndef RUNNER_CONSOLE_WRITER_H
#define RUNNER_CONSOLE_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "runner/config.h"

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

// Bytes kept in memory (for tests).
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

// Looks up the environment; the terminfo search and the console-attribute
// defaults are taken from the system. Returns a TerminfoWriter when a terminal
// description is found (or the built-in one for mintty), else a
// ConsoleAttrWriter.
std::unique_ptr<ConsoleWriter> open_console_writer(OutputStream& out, const EnvLookup& env,
                                                   platform::ConsoleApi& console);

// The colour decision: Always on; Never off; Auto on exactly when capture is on
// and standard output is a terminal.
bool use_colour(ColorChoice choice, bool no_capture, bool stdout_is_terminal);

}  // namespace runner

#endif  // RUNNER_CONSOLE_WRITER_H
