// Terminal queries on POSIX: isatty, and no console attributes.
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {
namespace {

class NoConsole final : public ConsoleApi {
 public:
  std::optional<std::uint16_t> screen_attributes() override { return std::nullopt; }
  void set_text_attribute(std::uint16_t) override {}
};

}  // namespace

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

ConsoleApi& system_console() {
  static NoConsole console;
  return console;
}

}  // namespace platform
