#include "platform/win32/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

// The arguments the standard parser gives back for a command line built from
// `args`, without the program.
std::vector<std::string> parse_back(const std::vector<std::string>& args) {
  auto line = build_command_line("C:\\Program Files\\tool dir\\ruv.exe", args);
  EXPECT_TRUE(line.has_value());
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line->c_str(), &count);
  EXPECT_NE(argv, nullptr);
  std::vector<std::string> out;
  if (argv == nullptr) return out;
  EXPECT_EQ(to_utf8(argv[0]), "C:\\Program Files\\tool dir\\ruv.exe");
  for (int i = 1; i < count; ++i) out.push_back(to_utf8(argv[i]));
  LocalFree(argv);
  return out;
}

const std::vector<std::string>& awkward_arguments() {
  static const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "\"\"",
      "trailing\\",
      "trailing space\\",
      "C:\\dir with space\\",
      "a\\\\b",
      "back\\\"quote",
      "back\\\\\"quotes",
      "\\\\server\\share\\",
      "  ",
      "new\nline",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "%PATH%",
      "a^b&c|d<e>f",
  };
  return args;
}

TEST(CommandLine, EveryArgumentParsesBackUnchanged) {
  const auto& args = awkward_arguments();
  EXPECT_EQ(parse_back(args), args);
  for (const auto& a : args) {
    EXPECT_EQ(parse_back({a}), std::vector<std::string>{a}) << a;
  }
}

TEST(CommandLine, QuotesOnlyWhenNeeded) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"a\\b\\", L"a\\b\\"},  // no quotes, so backslashes stay single
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\\ b\\", L"\"a\\ b\\\\\""},
      {L"x\\\"y", L"\"x\\\\\\\"y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << to_utf8(c.arg);
}

TEST(CommandLine, RefusesWhatNoCommandLineCanCarry) {
  EXPECT_FALSE(build_command_line("C:\\a\"b.exe", {}).has_value());
  EXPECT_FALSE(build_command_line("C:\\a.exe", {std::string("nul\0byte", 8)}).has_value());
}

std::vector<std::wstring> entries_of(const std::wstring& block) {
  std::vector<std::wstring> out;
  std::size_t pos = 0;
  while (pos < block.size() && block[pos] != L'\0') {
    const auto end = block.find(L'\0', pos);
    out.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  EXPECT_EQ(pos + 1, block.size()) << "the block ends in two NULs";
  return out;
}

TEST(EnvironmentBlock, ReplacesWithoutRegardToCaseAndSorts) {
  std::wstring current;
  for (const wchar_t* e : {L"=C:=C:\\work", L"Path=C:\\bin", L"home=old", L"Zeta=z", L"alpha=a"}) {
    current += e;
    current += L'\0';
  }
  auto block = build_environment_block(
      current.c_str(), {{"HOME", "C:\\sandbox"}, {"QEM_HOME", "C:\\sandbox\\.qem"},
                        {"PATH", "C:\\other"}, {"qem_home", "C:\\last"}});
  ASSERT_TRUE(block.has_value());
  const std::vector<std::wstring> expected = {
      L"=C:=C:\\work", L"alpha=a", L"HOME=C:\\sandbox", L"PATH=C:\\other", L"qem_home=C:\\last",
      L"Zeta=z"};
  EXPECT_EQ(entries_of(*block), expected);
}

TEST(EnvironmentBlock, EmptyEnvironmentIsTwoNuls) {
  const wchar_t empty[] = L"\0";
  auto block = build_environment_block(empty, {});
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(*block, std::wstring(L"\0\0", 2));
}

TEST(EnvironmentBlock, RefusesNamesAndValuesThatCannotBeStored) {
  const wchar_t empty[] = L"\0";
  const std::vector<std::pair<std::string, std::string>> bad[] = {
      {{"", "x"}}, {{"A=B", "x"}}, {{std::string("A\0B", 3), "x"}}, {{"A", std::string("x\0y", 3)}}};
  for (const auto& changes : bad) {
    EXPECT_FALSE(build_environment_block(empty, changes).has_value()) << changes[0].first;
  }
}

TEST(WaitMilliseconds, TruncatesAndCapsAtInfinite) {
  using std::chrono::nanoseconds;
  struct Case {
    std::optional<nanoseconds> limit;
    std::uint32_t ms;
  };
  const Case cases[] = {
      {std::nullopt, INFINITE},
      {nanoseconds(0), 0},
      {nanoseconds(999'999), 0},  // under a millisecond: no wait at all
      {nanoseconds(1'999'999), 1},
      {std::chrono::seconds(15), 15000},
      {std::chrono::seconds(3) + std::chrono::microseconds(2500), 3002},
      {std::chrono::milliseconds(0xFFFFFFFEULL), 0xFFFFFFFEu},
      {std::chrono::milliseconds(1ULL << 32), INFINITE},
      {std::chrono::hours(24 * 365 * 100), INFINITE},
      {nanoseconds(-5), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wait_milliseconds(c.limit), c.ms)
        << (c.limit ? c.limit->count() : -1);
  }
}

}  // namespace
}  // namespace platform::win32
