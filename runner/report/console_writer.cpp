/*
 * Writes report text to standard output and colours it, either with terminfo sequences in the byte
 * stream or through console text attributes set beside it. open_console_writer picks the kind from
 * the environment, and write_plain and write_coloured then drive it through the common
 * ConsoleWriter interface. The standard output stream takes the output lock for each write and
 * turns a failed write into an IoError. The attribute writer remembers the console's colours at
 * construction, because reset has to return to them.
 */
#include "runner/report/console_writer.h"

#include <array>
#include <chrono>
#include <utility>

#include "platform/env.h"
#include "platform/io.h"
#include "runner/report/io_error.h"
#include "runner/report/output_lock.h"

namespace runner {
namespace {

// Console attribute bits of the colours 0..7 (blue 1, green 2, red 4). The
// mapping is its own inverse.
constexpr std::array<int, 8> kAttributeBits = {0, 4, 2, 6, 1, 5, 3, 7};

// Swaps the red and blue bits and carries the intensity bit over as 8. Nibble 12 (red 4 plus
// intensity 8) becomes 1 + 8 = 9, bright red.
int colour_of_nibble(int nibble) {
  return kAttributeBits[static_cast<std::size_t>(nibble & 7)] + ((nibble & 8) != 0 ? 8 : 0);
}

class StdoutStream : public OutputStream {
 public:
  void write(std::string_view bytes) override {
    // The lambda limits the lock to the write itself, so it is already released when the error is
    // thrown below.
    platform::Result<void> r = [bytes] {
      OutputLockHold hold;
      return platform::write_std(platform::StdStream::Out, bytes);
    }();
    if (!r) throw IoError(r.error());
  }
  // Writes go straight to the handle; there is nothing to flush.
  void flush() override {}
};

}  // namespace

OutputStream& stdout_stream() {
  static StdoutStream stream;
  return stream;
}

void hold_report_output() noexcept {
  // The abort path's lock, taken for good; a write stuck on a full pipe must
  // not stop the caller for long.
  (void)take_output_lock_for_abort(std::chrono::milliseconds(500));
}

void write_plain(ConsoleWriter& w, std::string_view text) {
  w.write(text);
  w.flush();
}

// The result of set_foreground is ignored: where the colour is not supported the text still
// appears, uncoloured. The reset comes before the flush so that the colour does not leak into
// later output.
void write_coloured(ConsoleWriter& w, std::string_view text, Colour colour, bool use_colour) {
  if (!use_colour) {
    write_plain(w, text);
    return;
  }
  w.set_foreground(static_cast<int>(colour));
  w.write(text);
  w.reset();
  w.flush();
}

bool use_colour(ColorChoice choice, bool no_capture, bool stdout_is_terminal) {
  switch (choice) {
    case ColorChoice::Always: return true;
    case ColorChoice::Never: return false;
    case ColorChoice::Auto: return !no_capture && stdout_is_terminal;
  }
  return false;
}

// Only Auto gives way to the variable; an explicit Always or Never stands. An empty value counts
// as unset, while one that is not valid Unicode counts as set.
ColorChoice apply_no_color(ColorChoice choice, const platform::EnvValue& no_color) {
  const bool set = no_color.state == platform::EnvValue::State::NotUnicode ||
                   (no_color.present() && !no_color.value.empty());
  return choice == ColorChoice::Auto && set ? ColorChoice::Never : choice;
}

// ---- TerminfoWriter ----

TerminfoWriter::TerminfoWriter(OutputStream& out, TermDescription description)
    : ConsoleWriter(out),
      description_(std::move(description)),
      colours_(colour_count(description_)) {}

// Padding is stripped after expansion, since marks such as $<5> ask for a delay and are not bytes
// for the terminal. A capability that fails to expand throws an IoError naming it, before any of
// it is written.
void TerminfoWriter::write_expanded(std::string_view name, const std::string& cap,
                                    std::span<const TermParam> params) {
  platform::Result<std::string, TermExpandError> text = expand_capability(cap, params, variables_);
  if (!text) {
    throw IoError(platform::non_os_error(platform::ErrorKind::InvalidData,
                                         "expand terminal capability " + std::string(name),
                                         std::move(text).error().message));
  }
  out_.write(strip_padding(text.value()));
}

// Accepts 0 up to colours_ - 1: with 8 colours, 7 is written and 8 returns false with no output.
bool TerminfoWriter::set_foreground(int colour) {
  if (colour < 0 || colour >= colours_) return false;
  const TermParam param(static_cast<std::int32_t>(colour));
  write_expanded("setaf", *description_.string("setaf"), std::span(&param, 1));
  return true;
}

bool TerminfoWriter::reset() {
  // The first capability the description has is used. The order matters: sgr0 clears all
  // attributes, while op restores only the colours and so comes last.
  for (const std::string_view name : {"sgr0", "sgr", "op"}) {
    if (const std::string* cap = description_.string(name)) {
      write_expanded(name, *cap, {});
      return true;
    }
  }
  return false;
}

// ---- ConsoleAttrWriter ----

ConsoleAttrWriter::ConsoleAttrWriter(OutputStream& out, platform::ConsoleApi& console)
    : ConsoleWriter(out), console_(console) {
  // The low nibble is the foreground and the next one the background: 0x07 gives foreground 7 on
  // background 0. If the console reports no attributes, the defaults keep their initial values.
  if (const std::optional<std::uint16_t> attr = console_.screen_attributes()) {
    default_fg_ = colour_of_nibble(*attr & 0xF);
    default_bg_ = colour_of_nibble((*attr >> 4) & 0xF);
  }
  fg_ = default_fg_;
  bg_ = default_bg_;
}

// The reverse of the split in the constructor. Foreground 9 on background 4 gives 4 | 8 for the
// foreground and 1 << 4 for the background, so 0x1C.
std::uint16_t ConsoleAttrWriter::attribute_for(int foreground, int background) {
  int attr = kAttributeBits[static_cast<std::size_t>(foreground & 7)];
  if (foreground >= 8) attr |= 0x08;
  attr |= kAttributeBits[static_cast<std::size_t>(background & 7)] << 4;
  if (background >= 8) attr |= 0x80;
  return static_cast<std::uint16_t>(attr);
}

bool ConsoleAttrWriter::set_foreground(int colour) {
  fg_ = colour;
  apply();
  return true;
}

bool ConsoleAttrWriter::reset() {
  fg_ = default_fg_;
  bg_ = default_bg_;
  apply();
  return true;
}

// The attribute applies to whatever the console receives next, so text still held by the stream is
// flushed first; otherwise it would appear in the new colour.
void ConsoleAttrWriter::apply() {
  try {
    out_.flush();
  } catch (const IoError&) {
    // The attribute change goes ahead; a failing stream reports on the next write.
  }
  console_.set_text_attribute(attribute_for(fg_, bg_));
}

// ---- Choosing the writer ----

std::unique_ptr<ConsoleWriter> open_console_writer(OutputStream& out, const EnvLookup& env,
                                                   platform::ConsoleApi& console,
                                                   const std::optional<std::string>& home) {
  // MSYSCON is looked at only when TERM is set but no description was found for it. Without TERM,
  // or when both lookups fail, console attributes are used.
  const platform::EnvValue term = env("TERM");
  if (term.present()) {
    if (std::optional<TermDescription> d = find_term_description(term.value, env, home)) {
      return std::make_unique<TerminfoWriter>(out, std::move(*d));
    }
    const platform::EnvValue msyscon = env("MSYSCON");
    if (msyscon.present() && msyscon.value == "mintty.exe") {
      return std::make_unique<TerminfoWriter>(out, builtin_cygwin_description());
    }
  }
  return std::make_unique<ConsoleAttrWriter>(out, console);
}

std::unique_ptr<ConsoleWriter> open_console_writer(OutputStream& out, const EnvLookup& env,
                                                   platform::ConsoleApi& console) {
  return open_console_writer(out, env, console, platform::home_directory());
}

}  // namespace runner
