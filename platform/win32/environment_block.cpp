/*
 * Splits an existing block into "name=value" strings, applies the changes to that list, sorts it
 * and joins it again with NULs. Matching and sorting use the same ordinal, case-blind comparison
 * of the name part, so the two agree on which names are equal. The first invalid change ends the
 * work and no block is returned.
 */
#include "platform/win32/environment_block.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

std::wstring_view entry_name(std::wstring_view entry) {
  // A leading '=' belongs to the name (the hidden per-drive directories, "=C:").
  const auto eq = entry.find(L'=', 1);
  // "Path=C:\bin" gives "Path" and "=C:=C:\work" gives "=C:"; an entry with no later '=' is all
  // name.
  return eq == std::wstring_view::npos ? entry : entry.substr(0, eq);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool name_less(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

}  // namespace

Result<std::wstring, InvalidEnvironmentChange> build_environment_block(
    const wchar_t* current, const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::wstring> entries;
  for (const wchar_t* p = current; p != nullptr && *p != L'\0';) {
    std::wstring_view entry(p);
    entries.emplace_back(entry);
    p += entry.size() + 1;
  }
  for (const auto& [name, value] : changes) {
    // The explicit length 2 keeps the NUL in the set of characters searched for.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return InvalidEnvironmentChange{name};
    }
    const std::wstring wname = to_wide(name);
    // Erasing before appending lets the last change win, with its own spelling of the name.
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(entry_name(e), wname); });
    entries.push_back(wname + L"=" + to_wide(value));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) {
                     return name_less(entry_name(a), entry_name(b));
                   });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  // Each entry brings its own NUL and the line below adds the final one; with no entries this
  // supplies the missing first.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace platform::win32
