/*
 * Builds a command line by quoting each argument separately and joining them with spaces after the
 * quoted program. Input that quoting cannot express is refused before it is converted to wide
 * text.
 */
#include "platform/win32/command_line.h"

#include "platform/win32/wide.h"

namespace platform::win32 {

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each pending backslash is doubled and one more escapes the quote: two backslashes and a
      // quote become five backslashes and a quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Without doubling, a trailing backslash would escape the closing quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

Result<std::wstring, CommandLineError> build_command_line(std::string_view program,
                                                          const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos) return CommandLineError::QuoteInProgram;
  if (program.find('\0') != std::string_view::npos) return CommandLineError::NulByte;
  std::wstring line = L"\"" + to_wide(program) + L"\"";
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return CommandLineError::NulByte;
    line += L' ';
    line += quote_argument(to_wide(a));
  }
  return line;
}

}  // namespace platform::win32
