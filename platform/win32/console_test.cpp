// Terminal detection and the console API on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::Handle;

// Runs win32_test_child "tty" with its standard output on a pipe called
// `pipe_name` and returns its exit code (10: a terminal, 20: not).
DWORD tty_verdict_through_pipe(const std::wstring& pipe_name) {
  const std::wstring path = L"\\\\.\\pipe\\" + pipe_name;
  // The name must be new, since FILE_FLAG_FIRST_PIPE_INSTANCE fails if such a pipe exists. Without
  // security attributes this end is not inheritable, so the child receives only the client end.
  Handle server(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr));
  EXPECT_TRUE(server.valid()) << GetLastError();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // The client can connect as soon as the instance exists, with no ConnectNamedPipe call. The pipe
  // is inbound to the server, so write access is all the client asks for.
  Handle client(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(client.valid()) << GetLastError();
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(null_in.valid()) << GetLastError();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.get();
  si.hStdOutput = client.get();
  si.hStdError = client.get();
  std::wstring command = L"\"" + win32::to_wide(WIN32_TEST_CHILD) + L"\" tty";
  PROCESS_INFORMATION pi{};
  // Handle inheritance must be on for the child to use the three stream handles. The command is
  // passed as a mutable buffer because CreateProcessW may write to it.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    // 0 is neither verdict, so the caller's comparison fails as well.
    return 0;
  }
  // The child has its own inherited copy, so this process no longer needs the write end.
  client.reset();
  Handle process(pi.hProcess);
  CloseHandle(pi.hThread);
  // If the two minutes run out, the exit code read below is STILL_ACTIVE (259), which matches
  // neither verdict.
  EXPECT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
  return code;
}

TEST(Win32Terminal, MsysAndCygwinPtyPipesCountAsTerminals) {
  // The process id keeps pipe names apart when several copies of the test run at once.
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  struct Case {
    std::wstring name;
    DWORD verdict;
  };
  // The first two differ in prefix and pty number and must both pass. The third keeps a known
  // prefix but lacks the pty part, and the fourth has the pty part under an unknown prefix, so
  // each half of the name is shown to matter.
  const Case cases[] = {
      {L"msys-" + pid + L"-pty0-to-master", 10},
      {L"cygwin-" + pid + L"-pty3-to-master", 10},
      {L"msys-" + pid + L"-not-a-terminal", 20},
      {L"fdi-" + pid + L"-pty0-to-master", 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tty_verdict_through_pipe(c.name), c.verdict) << win32::to_utf8(c.name);
  }
}

// What is expected depends on where the test's own output goes, so the checks branch on that
// instead of assuming a console.
TEST(Win32Terminal, ConsoleApiFollowsTheStandardOutputHandle) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console handle, which makes it an independent check on what
  // the API reports.
  const bool console = GetConsoleMode(out, &mode) != FALSE;
  ConsoleApi& api = system_console();
  const auto attributes = api.screen_attributes();
  EXPECT_EQ(attributes.has_value(), console);
  if (console) {
    EXPECT_TRUE(stdout_is_terminal());
  }
  // Only a disk file is certain not to be a terminal. For a pipe nothing is asserted, as it may
  // belong to an MSYS or Cygwin pty.
  if (GetFileType(out) == FILE_TYPE_DISK) {
    EXPECT_FALSE(stdout_is_terminal());
  }
  if (console) {
    // Set a colour and read it back, then put the original back.
    api.set_text_attribute(static_cast<std::uint16_t>(FOREGROUND_GREEN | FOREGROUND_INTENSITY));
    EXPECT_EQ(api.screen_attributes(), FOREGROUND_GREEN | FOREGROUND_INTENSITY);
    api.set_text_attribute(*attributes);
    EXPECT_EQ(api.screen_attributes(), attributes);
  } else {
    // Without a console the attribute call changes nothing and fails quietly.
    api.set_text_attribute(static_cast<std::uint16_t>(FOREGROUND_RED));
    EXPECT_FALSE(api.screen_attributes().has_value());
  }
}

}  // namespace
}  // namespace platform
