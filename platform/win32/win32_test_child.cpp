// The child program of the Win32 layer's own tests. The first argument picks
// what it does:
//   args A B ...      write each further argument followed by a NUL byte
//   env NAME          write NAME's value, or "<absent>"
//   cwd               write the current directory
//   tty               exit 10 when standard output counts as a terminal, else 20
//   tree MS           start "sleep 600000" sharing the standard streams, write
//                     its pid and a line feed, then sleep MS milliseconds
//   sleep MS          sleep MS milliseconds, then exit 0
//   interrupt DIR N   register DIR for clean-up, install an interrupt handler
//                     that cleans up and writes "WHAT: SUMMARY", then send
//                     Ctrl-Break N times at once to a console of its own; exit
//                     94 when no console event can be sent
//   hold FILE MS      open FILE sharing nothing, write "held", keep it open
//                     MS milliseconds, then exit 0
#include <windows.h>

#include <charconv>
#include <string>
#include <string_view>

#include "platform/cleanup.h"
#include "platform/env.h"
#include "platform/interrupt.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/terminal.h"
#include "platform/testing/process_helpers.h"
#include "platform/win32/wide.h"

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

void on_interrupt(const char* what) noexcept {
  const auto summary = platform::cleanup::clean_up_on_exit();
  put(std::string(what) + ": " + platform::cleanup::describe(summary));
}

int interrupted(const std::string& dir, DWORD events) {
  platform::cleanup::register_directory(dir);
  if (!platform::install_interrupt_handler(on_interrupt)) return 95;
  // A console of its own, so the event reaches this process alone; the
  // standard handles stay the pipes of the test.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 94;
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  for (DWORD i = 0; i < events; ++i) {
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) return 94;
  }
  Sleep(20000);
  return 0;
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
  if (mode == "interrupt" && args.size() == 4) return interrupted(args[2], number(args[3]));
  if (mode == "hold" && args.size() == 4) {
    const HANDLE file = CreateFileW(platform::win32::to_wide_path(args[2]).c_str(), GENERIC_READ, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 96;
    put("held");
    Sleep(number(args[3]));
    CloseHandle(file);
    return 0;
  }
  if (mode == "sleep" && args.size() == 3) {
    Sleep(number(args[2]));
    return 0;
  }
  return 92;
}
