// run_process on Windows, through a real child (win32_test_child).
#include <windows.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cleanup.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/testing/process_helpers.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using std::chrono::seconds;

// These tests start a real helper program through `run_process` and compare its output, exit code
// and side effects with what was asked. `child` builds the spec for a run: the first argument
// picks what the helper does, the rest are that mode's operands, and a test adjusts the spec
// before running it. The 120-second limit is a generous default that keeps a stuck helper from
// hanging the suite; tests about limits replace it. `split_nul` and `first_line_pid` turn the
// helper's raw output back into values. The last test bypasses `run_process` and creates the
// helper with Win32 calls, because it must act while the helper is still running.
ProcessSpec child(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = WIN32_TEST_CHILD;
  spec.args = std::move(args);
  spec.time_limit = seconds(120);
  return spec;
}

// Every argument must end in a NUL, which keeps empty ones visible: "a\0\0b\0" gives "a", "" and
// "b". Empty input gives an empty vector. Text after the last NUL is reported as a failure and
// left out.
std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\0', pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated argument in child output";
      break;
    }
    out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

TEST(Win32RunProcess, ArgumentsReachTheChildUnchanged) {
  // Windows passes a child one command line, so each entry tests a way that quoting can go wrong.
  // "C:\dir with space\" needs quotes, and its last backslash would escape the closing quote
  // unless doubled, while backslashes not before a quote must stay single. The emoji needs a
  // surrogate pair in UTF-16. The last two entries would change if a command shell interpreted
  // them.
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "two words",
                                         "say \"hi\"",
                                         "\"",
                                         "trailing\\",
                                         "C:\\dir with space\\",
                                         "back\\\"quote",
                                         "back\\\\\"quotes",
                                         "  ",
                                         "tab\tin",
                                         "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80",
                                         "%PATH%",
                                         "a^b&c|d<e>f"};
  std::vector<std::string> spec_args = {"args"};
  spec_args.insert(spec_args.end(), args.begin(), args.end());
  auto r = run_process(child(spec_args));
  ASSERT_TRUE(r.ok()) << r.error().error.describe();
  EXPECT_EQ(r.value().exit_code, 0);
  EXPECT_EQ(split_nul(r.value().out.view()), args);
}

TEST(Win32RunProcess, EnvironmentChangesIgnoreCaseAndTheRestIsInherited) {
  // Inherited: a variable of this process that the run does not name.
  ASSERT_TRUE(SetEnvironmentVariableW(L"FDI_WIN32_INHERITED", L"from the parent"));
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    std::string name;
    std::string expected;
  };
  // Names that differ only in case are one variable. The second row therefore replaces the
  // inherited value, and in the third the later change wins, read back under yet another spelling.
  // The last row shows what the helper prints for a variable that is not set.
  const Case cases[] = {
      {{}, "FDI_WIN32_INHERITED", "from the parent"},
      {{{"fdi_win32_inherited", "replaced"}}, "FDI_WIN32_INHERITED", "replaced"},
      {{{"FDI_Case", "first"}, {"fdi_case", "second"}}, "FDI_CASE", "second"},
      {{{"FDI_TEXT", "caf\xc3\xa9 \xe2\x82\xac"}}, "FDI_TEXT", "caf\xc3\xa9 \xe2\x82\xac"},
      {{}, "FDI_WIN32_NEVER_SET", "<absent>"},
  };
  for (const auto& c : cases) {
    auto spec = child({"env", c.name});
    spec.env_changes = c.changes;
    auto r = run_process(spec);
    ASSERT_TRUE(r.ok()) << r.error().error.describe();
    EXPECT_EQ(r.value().out, c.expected) << c.name;
  }
  // A null value deletes the variable, so children of later tests do not inherit it.
  SetEnvironmentVariableW(L"FDI_WIN32_INHERITED", nullptr);
}

TEST(Win32RunProcess, WorkingDirectoryIsTheChilds) {
  auto tmp = fs::temp_directory();
  ASSERT_TRUE(tmp.ok());
  // The name is fixed, so a directory left by an earlier run is removed first. The space and the
  // accented letter check that the path survives conversion to UTF-16.
  const std::string dir = fs::join(tmp.value(), "fdi win32 cwd \xc3\xa9");
  (void)fs::remove_tree(dir);
  ASSERT_TRUE(fs::create_directory(dir).ok());
  auto spec = child({"cwd"});
  spec.working_dir = dir;
  auto r = run_process(spec);
  ASSERT_TRUE(r.ok()) << r.error().error.describe();
  EXPECT_EQ(win32::to_wide(r.value().out), win32::to_wide(dir));
  EXPECT_TRUE(fs::remove_tree(dir).ok());
}

TEST(Win32RunProcess, StartFailuresAreReported) {
  auto missing = child({"sleep", "0"});
  missing.program = "C:\\does\\not\\exist\\ruv.exe";
  auto r = run_process(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().stage, ProcessFailure::Stage::Start);
  EXPECT_EQ(r.error().error.kind, ErrorKind::NotFound) << r.error().error.describe();

  auto bad_dir = child({"sleep", "0"});
  bad_dir.working_dir = "C:\\does\\not\\exist";
  r = run_process(bad_dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().stage, ProcessFailure::Stage::Start);

  auto bad_env = child({"sleep", "0"});
  // An environment block stores NAME=VALUE, so this name cannot be represented: "A=B" with value
  // "x" would read back as A with value "B=x". The run must fail before a child starts.
  bad_env.env_changes = {{"A=B", "x"}};
  r = run_process(bad_env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().stage, ProcessFailure::Stage::Start);
}

// Returns 0 when there is no newline or no number, so callers check for 0 before using the result
// as a process id. Parsing stops at the first non-digit, so a carriage return before the newline
// does no harm: "1234\r\n" gives 1234.
std::uint32_t first_line_pid(std::string_view out) {
  std::uint32_t pid = 0;
  const auto end = out.find('\n');
  EXPECT_NE(end, std::string::npos) << out;
  if (end == std::string::npos) return 0;
  auto [p, ec] = std::from_chars(out.data(), out.data() + end, pid);
  EXPECT_EQ(ec, std::errc()) << out;
  (void)p;
  return pid;
}

TEST(Win32RunProcess, TimeLimitEndsTheWholeTreeWithExitCodeOne) {
  // The child starts a grandchild that shares its pipes, then outlives the
  // limit; both must end, and the output written before stays.
  auto spec = child({"tree", "600000"});
  spec.time_limit = seconds(2);
  auto r = run_process(spec);
  // Reaching the limit is a successful result with `timed_out` set, not a `ProcessFailure`; that
  // is how the output written so far stays available.
  ASSERT_TRUE(r.ok()) << r.error().error.describe();
  EXPECT_TRUE(r.value().timed_out);
  EXPECT_EQ(r.value().exit_code, 1);
  const std::uint32_t grandchild = first_line_pid(r.value().out.view());
  ASSERT_NE(grandchild, 0u);
  // Checked once, without polling: the grandchild must already be gone when `run_process` returns.
  EXPECT_FALSE(process_running(grandchild));
}

TEST(Win32RunProcess, DescendantHoldingThePipesDoesNotHoldTheRun) {
  // The child ends at once; its grandchild keeps the output pipes open. The
  // run still returns after the grace period, long before the limit, with the
  // child's own exit code, and ends the grandchild. The limit leaves room for
  // the two process starts the child makes, which take over a second under
  // wine on a loaded machine.
  auto spec = child({"tree", "0"});
  spec.time_limit = seconds(60);
  const auto start = std::chrono::steady_clock::now();
  auto r = run_process(spec);
  // The bound is half the limit, so a run that waited for the pipes until the limit would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
  ASSERT_TRUE(r.ok()) << r.error().error.describe();
  EXPECT_FALSE(r.value().timed_out);
  EXPECT_EQ(r.value().exit_code, 0);
  const std::uint32_t grandchild = first_line_pid(r.value().out.view());
  ASSERT_NE(grandchild, 0u);
  EXPECT_FALSE(process_running(grandchild));
}

TEST(Win32RunProcess, LimitUnderOneMillisecondEndsARunningChildAtOnce) {
  auto spec = child({"sleep", "600000"});
  // 900 microseconds truncates to 0 whole milliseconds; that must still act as a limit, not as no
  // limit.
  spec.time_limit = std::chrono::microseconds(900);
  auto r = run_process(spec);
  ASSERT_TRUE(r.ok()) << r.error().error.describe();
  EXPECT_TRUE(r.value().timed_out);
  EXPECT_EQ(r.value().exit_code, 1);
}

TEST(Win32ProcessRunning, SeesALiveProcessAndAnEndedOne) {
  EXPECT_TRUE(process_running(GetCurrentProcessId()));
  auto r = run_process(child({"sleep", "0"}));
  ASSERT_TRUE(r.ok());
  // Spawned and waited for through a handle of our own.
  auto pid = spawn_detached(WIN32_TEST_CHILD, {"sleep", "0"}, false);
  ASSERT_TRUE(pid.ok()) << pid.error().describe();
  // `spawn_detached` gives back only a process id, so the end is polled for: up to 600 waits of
  // 100 ms, about a minute, stopping as soon as the process is gone.
  for (int i = 0; i < 600 && process_running(pid.value()); ++i) Sleep(100);
  EXPECT_FALSE(process_running(pid.value()));
}

TEST(Win32Interrupt, CtrlBreakCleansUpAndEndsWithTheInterruptedStatus) {
  auto temp = fs::temp_directory();
  ASSERT_TRUE(temp) << temp.error().describe();
  // A random suffix keeps concurrent runs of this test from sharing a directory.
  std::uint64_t noise = 0;
  ASSERT_TRUE(fs::os_random(&noise, sizeof noise));
  const std::string dir = fs::join(temp.value(), "fdi-interrupt-" + std::to_string(noise));

  // Two events at once are copies of one interruption: one clean-up, which
  // the second does not cut short.
  for (const char* events : {"1", "2"}) {
    SCOPED_TRACE(events);
    // Made anew in each round, since the helper is expected to delete it. The nested file means
    // that removal has to be recursive.
    ASSERT_TRUE(fs::create_directories(fs::join(dir, "sub")));
    ASSERT_TRUE(fs::write_file(fs::join(fs::join(dir, "sub"), "f"), "x"));
    auto spec = child({"interrupt", dir, events});
    spec.time_limit = seconds(30);
    Result<ProcessOutput, ProcessFailure> result = run_process(spec);
    ASSERT_TRUE(result.ok()) << result.error().error.describe();
    const ProcessOutput* output = &result.value();
    // The helper's exit code for a control event that never arrived. Its clean-up did not run
    // then, so the directory is removed here before skipping.
    if (output->exit_code == 94) {
      (void)fs::remove_tree(dir);
      GTEST_SKIP() << "this system sends no console control event to a program";
    }
    // STATUS_CONTROL_C_EXIT, the status Windows gives a process ended by a console interrupt. Exit
    // codes are held as signed 32-bit values, so it compares as -1073741510.
    EXPECT_EQ(output->exit_code, static_cast<std::int32_t>(0xC000013AU)) << output->err;
    EXPECT_EQ(output->out,
              "Ctrl-Break: 1 temporary directory removed, 0 child process trees ended");
    EXPECT_FALSE(fs::may_exist(dir));
    (void)fs::remove_tree(dir);
  }
}

TEST(Win32Removal, AFileHeldForAMomentByAnotherProcessDoesNotKeepTheHome) {
  auto temp = fs::temp_directory();
  ASSERT_TRUE(temp) << temp.error().describe();
  std::uint64_t noise = 0;
  ASSERT_TRUE(fs::os_random(&noise, sizeof noise));
  const std::string dir = fs::join(temp.value(), "fdi-held-" + std::to_string(noise));
  const std::string work = fs::join(dir, "work");
  ASSERT_TRUE(fs::create_directories(work));
  const std::string held = fs::join(work, "held.txt");
  ASSERT_TRUE(fs::write_file(held, "x"));
  // The holder says "held" once the file is open; read through a pipe of our
  // own, so the removal starts while the hold is in place.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // Both pipe ends were created inheritable; the helper needs only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = write_end;
  // Errors share the pipe, so a helper that cannot open the file shows its message in the
  // comparison with "held".
  start.hStdError = write_end;
  // A mutable string, because CreateProcessW may write to the command line buffer.
  std::wstring line =
      L"\"" + win32::to_wide(WIN32_TEST_CHILD) + L"\" hold \"" + win32::to_wide(held) + L"\" 1000";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &start, &process));
  // With this copy closed, the helper holds the only write end. If it ends without writing, the
  // read below fails instead of blocking forever.
  CloseHandle(write_end);
  char said[8] = {};
  DWORD got = 0;
  // Blocks until the helper reports that the file is open; four bytes is exactly the length of
  // "held".
  EXPECT_TRUE(ReadFile(read_end, said, 4, &got, nullptr));
  EXPECT_EQ(std::string(said, got), "held");
  // The first attempts can meet the open file, so success depends on retrying until the helper
  // lets go.
  const Result<void> removed = cleanup::remove_directory_with_retries(dir);
  EXPECT_TRUE(removed) << removed.error().describe();
  EXPECT_FALSE(fs::may_exist(dir));
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(read_end);
  (void)fs::remove_tree(dir);
}

}  // namespace
}  // namespace platform
