// The pieces of starting a Windows process that are plain text work: quoting
// the command line, building the environment block, converting a time limit.
// Private to platform/win32.
#ifndef PLATFORM_WIN32_COMMAND_LINE_H
#define PLATFORM_WIN32_COMMAND_LINE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::win32 {

// `arg` written so that the standard command-line parsing (the C runtime's and
// CommandLineToArgvW's) gives it back unchanged: as it stands when it needs no
// quotes, else in double quotes with each run of backslashes before a quote
// (or before the closing quote) doubled and each quote escaped.
std::wstring quote_argument(std::wstring_view arg);

// The full command line: the program in double quotes (the parsing rules for
// the program name know no escapes), then each argument quoted. nullopt when
// the program holds a double quote or any text holds a NUL, which no command
// line can carry.
std::optional<std::wstring> build_command_line(std::string_view program,
                                               const std::vector<std::string>& args);

// A CREATE_UNICODE_ENVIRONMENT block: the entries of `current` (a block as
// GetEnvironmentStringsW gives it) with `changes` applied in order, a name
// replacing any entry of the same name without regard to case, sorted by name
// without regard to case as the system expects, ending in two NULs. nullopt
// when a name is empty or holds '=' or a NUL, or a value holds a NUL.
std::optional<std::wstring> build_environment_block(
    const wchar_t* current, const std::vector<std::pair<std::string, std::string>>& changes);

// Milliseconds to wait for a time limit: truncated to whole milliseconds,
// INFINITE (0xFFFFFFFF) without a limit or for 2^32 ms and more, 0 for a
// negative limit.
std::uint32_t wait_milliseconds(std::optional<std::chrono::nanoseconds> limit);

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_COMMAND_LINE_H
