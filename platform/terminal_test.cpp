/*
 * Checks the pipe-name test against a table of names and expected answers, and, outside Windows,
 * that the console object reports no attributes and accepts a colour change without effect.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

namespace {

TEST(MsysPtyPipeNameTest, RecognisesMsysAndCygwinPtys) {
  struct Case {
    std::u16string_view name;
    bool pty;
  };
  // Each false row breaks one condition: "MSYS-" fails because the comparison is case-sensitive,
  // "xmsys-" because the prefix must open the last component, and the "-pipe" names because they
  // lack "-pty".
  const Case cases[] = {
      {u"\\Device\\NamedPipe\\msys-1234-pty0-to-master", true},
      {u"\\Device\\NamedPipe\\msys-dd50a72ab4668b33-pty1-from-master", true},
      {u"\\Device\\NamedPipe\\cygwin-e022582115c10879-pty4-to-master", true},
      {u"msys-1234-pty0-to-master", true},  // no backslash at all
      {u"\\Device\\NamedPipe\\msys-1234-pipe", false},
      {u"\\Device\\NamedPipe\\cygwin-1234-pipe", false},
      {u"\\msys-1234-pty0\\to-master", false},  // prefix only before a backslash
      {u"\\Device\\NamedPipe\\xmsys-1234-pty0", false},
      {u"\\Device\\NamedPipe\\MSYS-1234-pty0", false},
      {u"\\Device\\NamedPipe\\mintty-1234-pty0", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    // Narrowing each char16_t to char keeps the failure message readable because the names are
    // ASCII.
    EXPECT_EQ(platform::is_msys_pty_pipe_name(c.name), c.pty)
        << std::string(c.name.begin(), c.name.end());
  }
}

#if !defined(_WIN32)
TEST(SystemConsoleTest, PosixHasNoConsoleAttributes) {
  platform::ConsoleApi& console = platform::system_console();
  EXPECT_EQ(console.screen_attributes(), std::nullopt);
  console.set_text_attribute(0x0C);  // does nothing, and must not fail
  // Both calls must return the same object.
  EXPECT_EQ(&console, &platform::system_console());
}
#endif

}  // namespace
