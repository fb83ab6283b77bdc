// Console queries: is standard output a terminal, and the Windows console
// text attributes.
#ifndef PLATFORM_TERMINAL_H
#define PLATFORM_TERMINAL_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Whether standard output is a terminal. POSIX: isatty. Windows: GetConsoleMode
// succeeds on the handle, or the handle is an msys/cygwin pty pipe.
bool stdout_is_terminal();

// Whether a pipe's file name (as returned for FileNameInfo) names an msys or
// cygwin pty: the part after the last backslash starts with "msys-" or
// "cygwin-" and contains "-pty".
bool is_msys_pty_pipe_name(std::u16string_view name);

// The two console calls behind console-attribute colouring. On POSIX there is
// no console: `screen_attributes` is nullopt and `set_text_attribute` does
// nothing.
class ConsoleApi {
 public:
  virtual ~ConsoleApi() = default;
  // Attributes of the standard output screen buffer
  // (GetConsoleScreenBufferInfo), nullopt on failure.
  virtual std::optional<std::uint16_t> screen_attributes() = 0;
  // SetConsoleTextAttribute on the standard output handle; errors are ignored.
  virtual void set_text_attribute(std::uint16_t attributes) = 0;
};

// The process's real console.
ConsoleApi& system_console();

}  // namespace platform

#endif  // PLATFORM_TERMINAL_H
