// Quoting a Windows command line: plain text work.
// Private to platform/win32.
#ifndef PLATFORM_WIN32_COMMAND_LINE_H
#define PLATFORM_WIN32_COMMAND_LINE_H

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::win32 {

// `arg` written so that the standard command-line parsing (the C runtime's and
// CommandLineToArgvW's) gives it back unchanged: as it stands when it needs no
// quotes, else in double quotes with each run of backslashes before a quote
// (or before the closing quote) doubled and each quote escaped.
std::wstring quote_argument(std::wstring_view arg);

// What no command line can carry.
enum class CommandLineError {
  QuoteInProgram,  // the program name knows no escapes
  NulByte,         // in the program or an argument
};

// The full command line: the program in double quotes (the parsing rules for
// the program name know no escapes), then each argument quoted.
Result<std::wstring, CommandLineError> build_command_line(std::string_view program,
                                                          const std::vector<std::string>& args);

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_COMMAND_LINE_H
