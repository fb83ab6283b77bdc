/*
 * Scans the text one line at a time, cutting each into views of the caller's buffer, so only the
 * home directory that is returned gets copied.
 */
#include "platform/posix/passwd.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace platform {
namespace {

constexpr std::size_t kFields = 7;
constexpr std::size_t kUidField = 2;
constexpr std::size_t kHomeField = 5;

// Splits `line` at ':' into exactly seven fields; false for any other count.
bool split_entry(std::string_view line, std::array<std::string_view, kFields>& fields) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t colon = line.find(':');
    // Checked before the store: in "a:b:c:d:e:f:g:h" the eighth field would land past the end of
    // the array.
    if (count == kFields) return false;
    fields[count++] = line.substr(0, colon);
    if (colon == std::string_view::npos) break;
    line.remove_prefix(colon + 1);
  }
  return count == kFields;
}

bool parse_uid(std::string_view text, std::uint64_t& uid) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, uid);
  // Requiring the whole field to be consumed refuses "12x", which from_chars alone would accept as
  // 12; a value too large for 64 bits fails through ec.
  return ec == std::errc() && ptr == end;
}

}  // namespace

std::optional<std::string> passwd_home_directory(std::string_view text, std::uint64_t uid) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // A last line without a newline takes all that remains, which ends the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') continue;
    std::array<std::string_view, kFields> fields;
    std::uint64_t entry_uid = 0;
    if (!split_entry(line, fields) || !parse_uid(fields[kUidField], entry_uid)) continue;
    if (entry_uid != uid) continue;
    if (fields[kHomeField].empty()) return std::nullopt;
    return std::string(fields[kHomeField]);
  }
  return std::nullopt;
}

}  // namespace platform
