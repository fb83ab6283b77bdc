/*
 * Checks command-line quoting in two ways: by round trip, where the system's own
 * CommandLineToArgvW must recover the original arguments, and by comparing exact quoted text. The
 * round trip shows that the quoting is correct, and the exact cases that quotes are added only
 * where needed. A last test covers input that must be refused.
 */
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
  // The spaces in the program path also test the quoting of the program itself.
  auto line = build_command_line("C:\\Program Files\\tool dir\\ruv.exe", args);
  EXPECT_TRUE(line.ok());
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.value().c_str(), &count);
  // A gtest ASSERT needs a function returning void, so this one records the failure and returns an
  // empty list below.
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
  // All arguments on one line first, where a quoting slip in one could swallow its neighbours. The
  // loop then tries each alone, which shows the one at fault.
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
  // In the fifth case the backslash before the space stays single, while the one before the
  // closing quote is doubled. In the last, one backslash and a quote become three backslashes and
  // a quote.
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
  // The explicit length of 8 carries the NUL into the string. Built from the bare literal, it
  // would stop just before the NUL.
  const struct {
    std::string program;
    std::vector<std::string> args;
    CommandLineError error;
  } cases[] = {
      {"C:\\a\"b.exe", {}, CommandLineError::QuoteInProgram},
      {std::string("C:\\a\0.exe", 8), {}, CommandLineError::NulByte},
      {"C:\\a.exe", {std::string("nul\0byte", 8)}, CommandLineError::NulByte},
  };
  for (const auto& c : cases) {
    const auto line = build_command_line(c.program, c.args);
    ASSERT_FALSE(line.ok()) << c.program;
    EXPECT_EQ(line.error(), c.error) << c.program;
  }
}

}  // namespace
}  // namespace platform::win32
