// The child program of the Win32 layer's own tests. The first argument picks
// what it does:
//   args A B ...      write each further argument followed by a NUL byte
//   env NAME          write NAME's value, or "<absent>"
//   cwd               write the current directory
//   tty               exit 10 when standard output counts as a terminal, else 20
//   tree MS           start "sleep 600000" sharing the standard streams, write
//                     its pid and a line feed, then sleep MS milliseconds
//   sleep MS          sleep MS milliseconds, then exit 0
#include <windows.h>

#include <charconv>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

using platform::StdStream;

void put(std::string_view text) {
  if (!platform::write_std(StdStream::Out, text)) ExitProcess(90);
}

DWORD number(const std::string& text) {
  DWORD value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) ExitProcess(91);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  platform::process_startup();
  const auto args = platform::program_arguments(argc, argv);
  if (args.size() < 2) return 92;
  const std::string& mode = args[1];
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      put(args[i]);
      put(std::string_view("\0", 1));
    }
    return 0;
  }
  if (mode == "env" && args.size() == 3) {
    const auto v = platform::get_env(args[2]);
    put(v.present() ? v.value : "<absent>");
    return 0;
  }
  if (mode == "cwd") {
    auto dir = platform::fs::current_directory();
    if (!dir) return 93;
    put(dir.value());
    return 0;
  }
  if (mode == "tty") return platform::stdout_is_terminal() ? 10 : 20;
  if (mode == "tree" && args.size() == 3) {
    auto pid = platform::spawn_detached(args[0], {"sleep", "600000"}, true);
    if (!pid) return 94;
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, pid.value());
    (void)ec;
    put(std::string(digits, end) + "\n");
    Sleep(number(args[2]));
    return 0;
  }
  if (mode == "sleep" && args.size() == 3) {
    Sleep(number(args[2]));
    return 0;
  }
  return 92;
}
