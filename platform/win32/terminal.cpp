// Console detection and console text attributes on the Win32 API.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace platform {
namespace {

// The name of the pipe behind `h` (e.g. "\msys-1234-pty0-to-master"); empty
// when the system does not say.
std::u16string pipe_name(HANDLE h) {
  constexpr std::size_t kMaxName = 32767;
  std::u16string out;
  // FILE_NAME_INFO: a DWORD length in bytes, then the name (not terminated).
  std::vector<DWORD> buffer((sizeof(FILE_NAME_INFO) + kMaxName * sizeof(wchar_t)) / sizeof(DWORD) +
                            1);
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(h, FileNameInfo, info,
                                    static_cast<DWORD>(buffer.size() * sizeof(DWORD)))) {
    return out;
  }
  const std::size_t chars = info->FileNameLength / sizeof(wchar_t);
  out.assign(reinterpret_cast<const char16_t*>(info->FileName),
             chars > kMaxName ? kMaxName : chars);
  return out;
}

class Win32Console final : public ConsoleApi {
 public:
  std::optional<std::uint16_t> screen_attributes() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
    return static_cast<std::uint16_t>(info.wAttributes);
  }
  void set_text_attribute(std::uint16_t attributes) override {
    // A failure changes nothing visible; colouring is best effort.
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attributes);
  }
};

}  // namespace

bool stdout_is_terminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return true;
  if (GetFileType(h) != FILE_TYPE_PIPE) return false;
  const std::u16string name = pipe_name(h);
  return !name.empty() && is_msys_pty_pipe_name(name);
}

ConsoleApi& system_console() {
  static Win32Console console;
  return console;
}

}  // namespace platform
