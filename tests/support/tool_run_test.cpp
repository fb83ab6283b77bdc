/*
 * Checks what a ToolRun holds before it is started and what comes back once it has been. The first
 * tests read spec() and start nothing. The StandinRun tests start a child through standin(), which
 * picks its behaviour with RUV_STANDIN_FAULT, and then examine the exit code and both streams of
 * the ProcessOutput. The last tests make the start itself fail and look at the message. The _WIN32
 * branches mark where a child that was killed or crashed is reported differently by platform.
 */
#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/env.h"
#include "platform/fs.h"
#include "runner/text/text.h"
#include "tests/support/file_steps.h"
#include "tests/support/ruv_path.h"
#include "tests/support/test_dir.h"

namespace fdi {
namespace {

using namespace std::chrono_literals;
using platform::fs::join;
using testing::failure_message;

using EnvChanges = std::vector<std::pair<std::string, std::string>>;

TEST(RuvCommand, CarriesTheSandboxEnvironmentAndNothingElse) {
  const ToolRun run = ruv_command("/h");
  const platform::ProcessSpec& spec = run.spec();
  EXPECT_EQ(spec.program, ruv_executable_path());
  // The whole vector is compared, so an additional variable, a missing one or a different order
  // fails the test.
  EXPECT_EQ(spec.env_changes, (EnvChanges{{"HOME", "/h"},
                                          {"USERPROFILE", "/h"},
                                          {"QEM_HOME", join("/h", ".qem")},
                                          {"QEM_TRAMPOLINE_GUARD", "1"}}));
  EXPECT_TRUE(spec.args.empty());
  EXPECT_FALSE(spec.working_dir.has_value());
  EXPECT_FALSE(spec.time_limit.has_value());
}

TEST(RuvCommand, SettersChainAndArgumentsAppend) {
  ToolRun run = ruv_command("/h");
  // Two add_args calls in one chain show that the second appends to the first: two arguments and
  // then three give the five expected below.
  run.set_working_dir("/h/work").add_args({"live", "start"}).add_args({"a", "--period", "60"});
  run.set_time_limit(3s);
  EXPECT_EQ(run.spec().args, (std::vector<std::string>{"live", "start", "a", "--period", "60"}));
  EXPECT_EQ(run.spec().working_dir, std::optional<std::string>("/h/work"));
  EXPECT_EQ(run.spec().time_limit, std::optional<std::chrono::nanoseconds>(3s));
}

// Runs the stand-in in a sandbox with `fault` and the given arguments.
class StandinRun : public ::testing::Test {
 protected:
  ToolRun standin(std::string_view fault, std::initializer_list<std::string_view> args) {
    // The directory has to exist before the run starts, because a missing working directory makes
    // the start fail, as AMissingWorkingDirectoryFailsToStart shows.
    make_directories(work());
    ToolRun run = ruv_command(home_.path());
    run.set_env("RUV_STANDIN_FAULT", std::string(fault));
    // The 60 s are a default against a child that hangs. A test that needs another limit calls
    // set_time_limit() again on the returned run, and the later value replaces this one.
    run.set_working_dir(work()).add_args(args).set_time_limit(60s);
    return run;
  }
  std::string work() const { return join(home_.path(), "work"); }

  // GoogleTest builds a new fixture object for each test, so each test gets its own home, which
  // lives until that test is over.
  SandboxHome home_ = setup_home();
};

TEST_F(StandinRun, TheChildSeesTheSandboxAndTheRestOfOurEnvironment) {
  const platform::ProcessOutput output =
      standin("show-env", {"live", "start", "a"}).run("live start failed");
  EXPECT_EQ(output.exit_code, std::optional<std::int32_t>(2));
  // PATH is not among the changes ruv_command() makes, so the child has to report the value this
  // process has, or "<unset>" when there is none here either.
  const platform::EnvValue path = platform::get_env("PATH");
  const std::string expected =
      "HOME=" + home_.path() + "\nUSERPROFILE=" + home_.path() +
      "\nQEM_HOME=" + join(home_.path(), ".qem") +
      "\nQEM_TRAMPOLINE_GUARD=1\nPATH=" + (path.present() ? path.value : "<unset>") +
      "\nFDI_PROBE=<unset>\ncwd=" + work() + "\n";
  EXPECT_EQ(output.err, expected);
  EXPECT_EQ(output.out, "");
}

TEST_F(StandinRun, LargeOutputOnBothStreamsArrivesWholeAndInOrder) {
  const platform::ProcessOutput output =
      standin("flood", {"live", "start", "a"}).run("live start failed");
  EXPECT_EQ(output.exit_code, std::optional<std::int32_t>(2));
  // These must be assertions that stop the test: on a shorter output the substr() calls below
  // would throw std::out_of_range.
  ASSERT_EQ(output.out.size(), 1u << 20);
  ASSERT_EQ(output.err.size(), 1u << 20);
  // Every 64-byte line names its stream and its number.
  for (std::size_t line = 0; line < (1u << 20) / 64; line += 997) {
    char number[8];
    std::snprintf(number, sizeof number, "%06zu", line);
    EXPECT_EQ(output.out.substr(line * 64, 10), std::string("out ") + number);
    EXPECT_EQ(output.err.substr(line * 64, 10), std::string("err ") + number);
  }
}

TEST_F(StandinRun, StandardInputIsAtEndOfFile) {
  const platform::ProcessOutput output =
      standin("read-stdin", {"live", "start", "a"}).run("live start failed");
  EXPECT_EQ(output.exit_code, std::optional<std::int32_t>(2));
  EXPECT_EQ(output.err, "ruv: standard input ended after 0 bytes\n");
}

TEST_F(StandinRun, InvalidUtf8IsKeptRawAndDecodesWithReplacements) {
  const platform::ProcessOutput output =
      standin("invalid-utf8-stderr", {"live", "start", "a"}).run("live start failed");
  // FF can't occur in UTF-8 and E2 82 is a three-byte sequence without its last byte. Each becomes
  // one replacement character, EF BF BD, while the complete four-byte sequence F0 9F 98 80 passes
  // through unchanged.
  EXPECT_EQ(output.err, "before \xFF middle \xE2\x82 after \xF0\x9F\x98\x80 end\n");
  EXPECT_EQ(runner::decode_lossy(output.err),
            "before \xEF\xBF\xBD middle \xEF\xBF\xBD after \xF0\x9F\x98\x80 end\n");
}

TEST_F(StandinRun, ARunPastItsLimitIsEndedWithWhatItWrote) {
  // The tool writes its line at once and then hangs; a loaded machine may
  // start it so late that a limit passes before the line: each such run is
  // ended with nothing, and the next one has twice the limit.
  platform::ProcessOutput output;
  // The limits go 1 s, 2 s, 4 s and so on up to 64 s, seven runs at most. The loop stops at the
  // first run that got its line out.
  for (std::chrono::nanoseconds limit = 1s; limit <= 64s && output.err.empty(); limit *= 2) {
    ToolRun run = standin("hang", {"live", "start", "a"});
    run.set_time_limit(limit);
    output = run.run("live start failed");
#ifdef _WIN32
    EXPECT_EQ(output.exit_code, std::optional<std::int32_t>(1));
#else
    // On POSIX a killed child ends by a signal and so has no exit status.
    EXPECT_EQ(output.exit_code, std::nullopt);
#endif
  }
  EXPECT_EQ(output.err, "ruv: hanging\n");
}

TEST_F(StandinRun, ALimitUnderAMillisecondEndsTheChildAtOnce) {
  ToolRun run = standin("hang", {"live", "start", "a"});
  // Cut down to whole milliseconds, 500us would become 0, so the limit has to survive the
  // conversion to whatever unit the wait uses.
  run.set_time_limit(500us);
  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result = run.try_run();
  // Passing the time limit counts as a completed run with timed_out set, not as a ProcessFailure.
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().timed_out);
}

TEST_F(StandinRun, ACrashHasNoExitCodeOnPosix) {
  const platform::ProcessOutput output =
      standin("crash", {"live", "start", "a"}).run("live start failed");
#ifdef _WIN32
  ASSERT_TRUE(output.exit_code.has_value());
  // Windows exception codes have the top bit set, so they are negative as a signed 32-bit number:
  // 0xC0000005 is -1073741819.
  EXPECT_LT(*output.exit_code, 0);
#else
  EXPECT_EQ(output.exit_code, std::nullopt);
#endif
  EXPECT_EQ(output.err, "ruv: about to crash\n");
}

TEST(ToolRunFailures, AMissingProgramFailsWithTheCasesMessage) {
  testing::TestDir dir;
  ToolRun run = tool_command(join(dir.path(), "no-such-ruv"), dir.path());
  run.set_working_dir(dir.path()).set_time_limit(5s);
  const std::string message = failure_message([&] { (void)run.run("listener failed to spawn"); });
  // rfind() with position 0 can match at the very start and nowhere else, so this tests for a
  // prefix. The next check requires that a reason follows it.
  EXPECT_EQ(message.rfind("listener failed to spawn: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string_view("listener failed to spawn: ").size());
}

TEST(ToolRunFailures, AMissingWorkingDirectoryFailsToStart) {
  testing::TestDir dir;
  ToolRun run = ruv_command(dir.path());
  // Unlike standin(), this test doesn't create the directory, and the command is the ordinary one,
  // so the directory is what makes the start fail.
  run.set_working_dir(join(dir.path(), "missing")).set_time_limit(5s);
  const std::string message =
      failure_message([&] { (void)run.run("psyche-download failed to spawn"); });
  EXPECT_EQ(message.rfind("psyche-download failed to spawn: ", 0), 0u) << message;
}

}  // namespace
}  // namespace fdi
