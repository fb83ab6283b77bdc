/*
 * Checks the block builder by feeding it hand-made blocks and looking at the exact result. The
 * first test splits the output back into entries, so that order and spelling are compared as well
 * as content; the others check the bare terminators and the name reported for each refused change.
 */
#include "platform/win32/environment_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::win32 {
namespace {

std::vector<std::wstring> entries_of(const std::wstring& block) {
  std::vector<std::wstring> out;
  std::size_t pos = 0;
  while (pos < block.size() && block[pos] != L'\0') {
    const auto end = block.find(L'\0', pos);
    out.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  // For "A=1\0\0" the loop stops at pos 4 and the size is 5. An empty block, two NULs with pos 0,
  // would fail here, so its test compares the string directly.
  EXPECT_EQ(pos + 1, block.size()) << "the block ends in two NULs";
  return out;
}

TEST(EnvironmentBlock, ReplacesWithoutRegardToCaseAndSorts) {
  std::wstring current;
  for (const wchar_t* e : {L"=C:=C:\\work", L"Path=C:\\bin", L"home=old", L"Zeta=z", L"alpha=a"}) {
    current += e;
    current += L'\0';
  }
  auto block = build_environment_block(current.c_str(), {{"HOME", "C:\\sandbox"},
                                                         {"QEM_HOME", "C:\\sandbox\\.qem"},
                                                         {"PATH", "C:\\other"},
                                                         {"qem_home", "C:\\last"}});
  ASSERT_TRUE(block.ok());
  // '=' sorts before the letters, so the drive entry leads. "qem_home" replaced the "QEM_HOME"
  // added two changes earlier.
  const std::vector<std::wstring> expected = {L"=C:=C:\\work",      L"alpha=a",
                                              L"HOME=C:\\sandbox",  L"PATH=C:\\other",
                                              L"qem_home=C:\\last", L"Zeta=z"};
  EXPECT_EQ(entries_of(block.value()), expected);
}

TEST(EnvironmentBlock, EmptyEnvironmentIsTwoNuls) {
  const wchar_t empty[] = L"\0";
  auto block = build_environment_block(empty, {});
  ASSERT_TRUE(block.ok());
  // Without the length the constructor would stop at the first NUL and give an empty string.
  EXPECT_EQ(block.value(), std::wstring(L"\0\0", 2));
}

TEST(EnvironmentBlock, RefusesNamesAndValuesThatCannotBeStored) {
  const wchar_t empty[] = L"\0";
  // One fault per row: empty name, '=' in the name, NUL in the name, NUL in the value. The
  // explicit lengths keep the embedded NULs.
  const std::vector<std::pair<std::string, std::string>> bad[] = {{{"", "x"}},
                                                                  {{"A=B", "x"}},
                                                                  {{std::string("A\0B", 3), "x"}},
                                                                  {{"A", std::string("x\0y", 3)}}};
  for (const auto& changes : bad) {
    const auto block = build_environment_block(empty, changes);
    ASSERT_FALSE(block.ok()) << changes[0].first;
    EXPECT_EQ(block.error().name, changes[0].first);
  }
}

}  // namespace
}  // namespace platform::win32
