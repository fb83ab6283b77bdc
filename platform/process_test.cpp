/*
 * Runs a small helper program through the process-launching functions and compares what comes back
 * with what the helper is known to write and how it is known to end. A spec built by child() goes
 * through run_with, which also picks the way of watching for the child's end; the result is either
 * the collected output or a failure that names its stage. Tests of RunProcessTest are repeated for
 * each entry of kWatches, while the plain tests cover the text and limit helpers, the clean-up
 * register, detached processes and process ids. Several tests also bound the elapsed time: the
 * helper's sleep is then longer than the bound, so a run that waits for the wrong thing fails.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cleanup.h"
#include "platform/env.h"
#include "platform/fs.h"

#include "platform/process_os.h"
#include "platform/testing/process_faults.h"
#include "platform/testing/process_helpers.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <sstream>
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The path comes in as a macro at compile time, so the helper has to exist at that place when the
// tests run. Expected error texts are built from this string too, because operations name the
// program as the spec gave it.
const std::string kChild = PROCESS_TEST_CHILD;

using Watch = platform::testing::ExitWatch;
#if defined(_WIN32)
const Watch kWatches[] = {Watch::Auto};  // Windows has one way
#else
const Watch kWatches[] = {Watch::Auto, Watch::Polling};
#endif
// Serves as the suffix of the generated test names. Whatever is not Auto is called "Polling", so a
// further entry in kWatches needs a name of its own here: GoogleTest refuses duplicate names
// within one suite.
std::string watch_name(Watch watch) { return watch == Watch::Auto ? "Auto" : "Polling"; }
platform::Result<platform::ProcessOutput, platform::ProcessFailure> run_with(
    const platform::ProcessSpec& spec, Watch watch) {
  return platform::testing::run_process_with(spec, watch);
}

// The first argument selects the helper's mode ("exit", "sleep", "pattern" and so on) and the rest
// are that mode's parameters. Limits, directory and environment changes keep the spec's defaults
// until a test sets them.
platform::ProcessSpec child(std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = kChild;
  spec.args = std::move(args);
  return spec;
}

std::uint32_t parse_pid(std::string_view line) {
  std::uint32_t pid = 0;
  // from_chars leaves pid untouched when it finds no digits or the number does not fit, so a bad
  // line yields 0. The checks here do not stop the test; callers follow up with ASSERT_NE(..., 0u)
  // before they use the id.
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  EXPECT_EQ(ec, std::errc()) << "not a pid: " << line;
  // The number must be followed by a newline, which shows that the line arrived whole: "123" cut
  // off from "12345\n" would otherwise pass as a pid. Comparing end first keeps *end from reading
  // past the text.
  EXPECT_TRUE(end != line.data() + line.size() && *end == '\n') << line;
  return pid;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the child's "pattern" mode writes for one stream.
std::string expected_pattern(char tag, std::size_t bytes) {
  std::string text;
  // A line is the tag, seven digits and a newline, 9 bytes in all, and only whole lines are made:
  // 300000 bytes give 33333 lines, or 299997 bytes. Callers must therefore compare with the size
  // of this text and not with the number they passed in.
  for (std::size_t i = 0; i < bytes / 9; ++i) {
    std::string digits = std::to_string(i);
    text += tag + std::string(7 - digits.size(), '0') + digits + "\n";
  }
  return text;
}

// How a child the launcher ended (at a limit) reports its end: exit code 1
// on Windows (the job is ended so), SIGKILL on POSIX.
void expect_ended_by_the_launcher(const platform::ProcessOutput& out) {
#if defined(_WIN32)
  EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(1));
#else
  EXPECT_EQ(out.exit_code, std::nullopt);
  EXPECT_EQ(out.signal, std::optional<int>(SIGKILL));
#endif
}

// Every run test runs with each way of watching for the child's end.
class RunProcessTest : public ::testing::TestWithParam<Watch> {
 protected:
  // For tests that expect the run itself to work, whatever the child's exit code. A fatal ASSERT
  // cannot be used in a function that returns a value, so a failed run is recorded with
  // ADD_FAILURE and a default-made output is returned; the caller's checks then go on and may
  // report further mismatches.
  platform::ProcessOutput run_ok(const platform::ProcessSpec& spec) {
    platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
        run_with(spec, GetParam());
    if (!result.ok()) {
      ADD_FAILURE() << "run failed: " << result.error().error.describe();
      return {};
    }
    return result.value();
  }
  // Hands back the undigested result, for tests that expect a failure and look at its stage and
  // error.
  platform::Result<platform::ProcessOutput, platform::ProcessFailure> run(
      const platform::ProcessSpec& spec) {
    return run_with(spec, GetParam());
  }
};

// Instantiates the suite once for each way of watching: one set of tests on Windows, two
// elsewhere, with names ending in /Auto or /Polling.
INSTANTIATE_TEST_SUITE_P(Watches, RunProcessTest, ::testing::ValuesIn(kWatches),
                         [](const auto& param_info) { return watch_name(param_info.param); });

TEST_P(RunProcessTest, ReportsExitCodeAndBothOutputs) {
  // 255 is the largest value the usual POSIX wait macros can report, as they keep only the low
  // eight bits of an exit status.
  for (int code : {0, 1, 42, 255}) {
    const auto out = run_ok(child({"exit", std::to_string(code)}));
    EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(code));
    EXPECT_EQ(out.out, "out " + std::to_string(code) + "\n");
    EXPECT_EQ(out.err, "err " + std::to_string(code) + "\n");
    EXPECT_FALSE(out.timed_out);
  }
}

// A stream that could not be collected in full fails the run at the Wait
// stage, naming what failed; the bytes that did arrive are never handed over
// as the whole output.
TEST_P(RunProcessTest, AStreamNotCollectedInFullFailsTheRun) {
  using platform::testing::ReadFault;
  const std::string collect = "collect the output of " + kChild;
  // Built through os_error so that kind and message are the ones this system gives for the
  // injected code. The expected error below keeps them and only puts the collecting step in front
  // of the operation; the out-of-memory case has no stream name in its operation, as
  // ChildTree::captured promises.
  const platform::Error read_error =
      platform::os_error("read standard output", platform::testing::kReadFaultCode);
  const struct {
    ReadFault fault;
    platform::Error expected;
  } cases[] = {
      {ReadFault::Error, platform::Error{read_error.kind, collect + ": read standard output",
                                         read_error.code, read_error.message}},
      {ReadFault::OutOfMemory, platform::process_os::out_of_memory(collect)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.describe());
    const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
        platform::testing::run_process_with(child({"pattern", "300000"}), GetParam(), c.fault);
    ASSERT_FALSE(result.ok()) << "a short stream was handed over as complete: "
                              << result.value().out.size() << " bytes";
    EXPECT_EQ(result.error().stage, platform::ProcessFailure::Stage::Wait);
    EXPECT_EQ(result.error().error.describe(), c.expected.describe());
    // What had been read goes with the failure.
    const std::string err(result.error().err.view());
    // How much was read before the failure depends on timing, so any prefix of the full text is
    // accepted, even an empty one. A gap or reordered bytes would still fail the check.
    EXPECT_TRUE(expected_pattern('e', 300000).starts_with(err)) << err.size() << " bytes";
  }
}

// A stream that passes the output limit ends the run at once, however long
// the time limit, and exactly the limit's bytes of it are kept; a stream
// that reaches the limit without passing it is untouched.
TEST_P(RunProcessTest, AStreamPastTheOutputLimitEndsTheRunAndKeepsTheLimitsBytes) {
  using platform::OutputStream;
  constexpr std::size_t kLimit = 100'000;  // not a whole number of lines
  const struct {
    const char* which;
    std::optional<OutputStream> stream;  // none: either
  } cases[] = {
      {"out", OutputStream::Stdout},
      {"err", OutputStream::Stderr},
      {"both", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    platform::ProcessSpec spec = child({"flood", c.which});
    spec.time_limit = 600s;  // far beyond: the output limit ends the run
    spec.output_limit = kLimit;
    const auto out = run_ok(spec);
    EXPECT_FALSE(out.timed_out);
    ASSERT_TRUE(out.output_limit_stream.has_value());
    // With "both", either stream may pass the limit first, so the test takes the reported stream
    // as given and checks that one for the exact size.
    if (c.stream) {
      EXPECT_EQ(out.output_limit_stream, c.stream);
    }
    expect_ended_by_the_launcher(out);
    const bool over_out = out.output_limit_stream == OutputStream::Stdout;
    const platform::OutputBytes& over = over_out ? out.out : out.err;
    const platform::OutputBytes& other = over_out ? out.err : out.out;
    ASSERT_EQ(over.size(), kLimit);
    // 100000 bytes are 11111 whole lines (99999 bytes) and the first byte of the next. Asking for
    // kLimit + 9 makes the expected text 11112 lines long, 100008 bytes, so that substr has that
    // extra byte to cut at.
    EXPECT_TRUE(over == expected_pattern(over_out ? 'o' : 'e', kLimit + 9).substr(0, kLimit));
    // The other stream may have been collected in part when the run was ended, but the limit holds
    // for each stream on its own.
    EXPECT_LE(other.size(), kLimit);
    if (c.stream) {
      EXPECT_TRUE(other.empty());
    }
  }
  constexpr std::size_t kBytes = 300'000;  // each stream, in whole lines
  // The limit is set to the real size, 299997 bytes, and not to kBytes. Both streams then reach
  // their limit exactly, which an off-by-one comparison would report as passing it.
  const std::size_t written = expected_pattern('o', kBytes).size();
  platform::ProcessSpec spec = child({"pattern", std::to_string(kBytes)});
  spec.time_limit = 600s;
  spec.output_limit = written;
  const auto out = run_ok(spec);
  EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(0));
  EXPECT_FALSE(out.output_limit_stream.has_value());
  EXPECT_EQ(out.out.size(), written);
  EXPECT_EQ(out.err.size(), written);
}

TEST_P(RunProcessTest, PassesEachArgumentUnchanged) {
  // Each entry is one that quoting or a shell could change: a space, an empty argument, quotes, a
  // backslash, non-ASCII text, an option and a wildcard. The helper prints one argument per line,
  // so a lost, split or merged argument shifts the lines.
  const std::vector<std::string> args = {"plain",       "two words", "",         "\"quoted\"",
                                         "back\\slash", "ünïcödé",   "--flag=1", "*"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  const auto out = run_ok(child(all));
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  EXPECT_EQ(out.out, expected);
}

TEST_P(RunProcessTest, MoreThanAPipeBufferOnBothStreamsArrivesIntactAndInOrder) {
  // 1 MiB per stream is more than a pipe holds by default on common systems. A parent that emptied
  // only one pipe could leave the child blocked on writing the other; the time limit then turns
  // that hang into a failed test.
  constexpr std::size_t kBytes = 1 << 20;
  platform::ProcessSpec spec = child({"pattern", std::to_string(kBytes)});
  spec.time_limit = 60s;
  const auto out = run_ok(spec);
  EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(0));
  EXPECT_FALSE(out.timed_out);
  // Compare sizes first so a mismatch does not print megabytes.
  ASSERT_EQ(out.out.size(), expected_pattern('o', kBytes).size());
  ASSERT_EQ(out.err.size(), expected_pattern('e', kBytes).size());
  EXPECT_TRUE(out.out == expected_pattern('o', kBytes));
  EXPECT_TRUE(out.err == expected_pattern('e', kBytes));
}

TEST_P(RunProcessTest, ChildReadsEndOfFileOnStandardInput) {
  platform::ProcessSpec spec = child({"stdin"});
  spec.time_limit = 30s;  // a child left waiting for input would hit this
  const auto out = run_ok(spec);
  EXPECT_EQ(out.out, "eof after 0 bytes\n");
  EXPECT_FALSE(out.timed_out);
}

TEST_P(RunProcessTest, EnvironmentChangesApplyOverTheInheritedEnvironment) {
  const platform::EnvValue path = platform::get_env("PATH");
  ASSERT_TRUE(path.present()) << "the test needs PATH set";
  platform::ProcessSpec spec =
      child({"env", "FDI_PROCESS_TEST_VAR", "PATH", "FDI_PROCESS_TEST_OTHER", "FDI_UNSET_VAR"});
  // The same name appears twice on purpose: changes apply in order, so the last one wins and the
  // child sees "second value". PATH is not changed and must come through as inherited, and
  // FDI_UNSET_VAR must not be set where the tests run, or "<absent>" would not be printed.
  spec.env_changes = {{"FDI_PROCESS_TEST_VAR", "first"},
                      {"FDI_PROCESS_TEST_OTHER", "kept"},
                      {"FDI_PROCESS_TEST_VAR", "second value"}};
  const auto out = run_ok(spec);
  EXPECT_EQ(out.out, "second value\n" + path.value + "\nkept\n<absent>\n");
}

TEST_P(RunProcessTest, EnvironmentChangeReplacesAnInheritedVariable) {
  platform::ProcessSpec spec = child({"env", "PATH"});
  spec.env_changes = {{"PATH", "/replaced/bin"}};
  EXPECT_EQ(run_ok(spec).out, "/replaced/bin\n");
}

TEST_P(RunProcessTest, StartsInTheGivenWorkingDirectory) {
  auto temp = platform::fs::temp_directory();
  ASSERT_TRUE(temp) << temp.error().describe();
  // The temporary directory may be reached through a symbolic link, while a process asking for its
  // current directory usually gets the resolved path. Comparing canonical paths keeps the two
  // spellings from differing.
  const std::filesystem::path dir = std::filesystem::canonical(temp.value());
  platform::ProcessSpec spec = child({"cwd"});
  spec.working_dir = dir.string();
  EXPECT_EQ(run_ok(spec).out, dir.string() + "\n");
}

TEST_P(RunProcessTest, ARelativeProgramPathIsRelativeToTheCallersDirectory) {
  auto temp = platform::fs::temp_directory();
  ASSERT_TRUE(temp);
  const std::filesystem::path relative =
      std::filesystem::relative(kChild, std::filesystem::current_path());
  ASSERT_FALSE(relative.is_absolute());
  platform::ProcessSpec spec = child({"exit", "5"});
  spec.program = relative.string();
  // The working directory differs from the caller's, so a relative program path looked up only
  // after the change of directory would not be found. Exit code 5 proves that the helper was the
  // program started.
  spec.working_dir = temp.value();
  const auto out = run_ok(spec);
  EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(5));
}

TEST_P(RunProcessTest, StartFailuresAreReportedAtTheStartStage) {
  auto temp = platform::fs::temp_directory();
  ASSERT_TRUE(temp);
  const std::string missing = platform::fs::join(temp.value(), "fdi-no-such-program-4d1f");
  struct Case {
    const char* what;
    platform::ProcessSpec spec;
    platform::ErrorKind kind;
  };
  platform::ProcessSpec bad_dir = child({"cwd"});
  // The program itself exists here, so NotFound can only come from the directory. The operation
  // must still contain "start" and the program's name, which is why the check below searches for
  // that text and does not compare the whole operation.
  bad_dir.working_dir = platform::fs::join(temp.value(), "fdi-no-such-dir-4d1f");
  std::vector<Case> cases = {
      {"missing program", platform::ProcessSpec{missing, {}, {}, {}, {}, {}},
       platform::ErrorKind::NotFound},
      {"missing working directory", bad_dir, platform::ErrorKind::NotFound},
  };
#if !defined(_WIN32)
  // A file without execute permission.
  const std::string plain = platform::fs::join(temp.value(), "fdi-not-executable-4d1f");
  ASSERT_TRUE(platform::fs::write_file(plain, "#!/bin/sh\nexit 0\n"));
  cases.push_back({"not executable", platform::ProcessSpec{plain, {}, {}, {}, {}, {}},
                   platform::ErrorKind::PermissionDenied});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result = run(c.spec);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().stage, platform::ProcessFailure::Stage::Start);
    EXPECT_EQ(result.error().error.kind, c.kind) << result.error().error.describe();
    EXPECT_NE(result.error().error.operation.find("start " + c.spec.program), std::string::npos)
        << result.error().error.operation;
  }
#if !defined(_WIN32)
  std::filesystem::remove(plain);
#endif
}

TEST_P(RunProcessTest, TimeLimitEndsARunningChild) {
  const auto start = Clock::now();
  platform::ProcessSpec spec = child({"sleep", "60000"});
  spec.time_limit = 1s;
  const auto out = run_ok(spec);
  EXPECT_TRUE(out.timed_out);
  expect_ended_by_the_launcher(out);
  // One second of limit plus five of slack for a loaded machine, still far below the 60 seconds
  // the child would sleep.
  EXPECT_LT(seconds_since(start), 1.0 + 5.0);
}

TEST_P(RunProcessTest, LimitUnderOneMillisecondEndsTheChildAtOnce) {
  // Limits are cut to whole milliseconds, so 999999 ns becomes 0 ms, the same as 0 ns. A zero
  // limit means an immediate deadline and must not be taken for "no limit", which would let the
  // child sleep its 60 seconds.
  for (std::chrono::nanoseconds limit : {0ns, 999'999ns}) {
    SCOPED_TRACE(limit.count());
    const auto start = Clock::now();
    platform::ProcessSpec spec = child({"sleep", "60000"});
    spec.time_limit = limit;
    const auto out = run_ok(spec);
    EXPECT_TRUE(out.timed_out);
    EXPECT_LT(seconds_since(start), 10.0);
  }
}

TEST_P(RunProcessTest, LimitOfTwoToThe32MillisecondsOrMoreMeansNoLimit) {
  // A conversion that overflowed or wrapped would end the child at once.
  for (std::chrono::nanoseconds limit :
       {std::chrono::nanoseconds(std::chrono::milliseconds(std::int64_t{1} << 32)),
        std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100))}) {
    // 2^32 ms is about 49.7 days and would become 0 if it were cut to 32 bits. Both values still
    // fit in 64-bit nanoseconds, so nothing overflows in the test's own conversions.
    platform::ProcessSpec spec = child({"exit", "3"});
    spec.time_limit = limit;
    const auto out = run_ok(spec);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(3));
  }
}

TEST(ProcessEnd, SignalsAndExceptionsAreDescribedWithTheirNames) {
  EXPECT_EQ(platform::describe_exception(0xC0000005u), "exception 0xC0000005 (access violation)");
  EXPECT_EQ(platform::describe_exception(0xC00000FDu), "exception 0xC00000FD (stack overflow)");
  // A code without a known name is shown as the bare number, with no empty brackets after it.
  EXPECT_EQ(platform::describe_exception(0xC0001234u), "exception 0xC0001234");
  EXPECT_TRUE(platform::is_exception_code(0xC0000005u));
  EXPECT_FALSE(platform::is_exception_code(3));
  EXPECT_FALSE(platform::is_exception_code(0x80000003u));
#if defined(_WIN32)
  EXPECT_EQ(platform::describe_signal(11), "signal 11");
#else
  EXPECT_EQ(platform::describe_signal(SIGSEGV), "signal " + std::to_string(SIGSEGV) + " (SIGSEGV)");
  EXPECT_EQ(platform::describe_signal(SIGABRT), "signal " + std::to_string(SIGABRT) + " (SIGABRT)");
  EXPECT_EQ(platform::describe_signal(77), "signal 77");
#endif
}

// What check_startable says of a file: "" when it can be started, else why not.
std::string why_not_startable(const std::string& program) {
  // The empty string stands for success, so one string comparison covers both outcomes and a
  // mismatch prints the reason.
  const platform::Result<void, std::string> startable = platform::check_startable(program);
  return startable ? "" : startable.error();
}

TEST(CheckStartable, TellsAProgramFromAFileThatCannotBeStarted) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(why_not_startable(kChild), "");
  const std::string text =
      dir + "/fdi-not-startable-" + std::to_string(Clock::now().time_since_epoch().count());
  {
    // The inner scope closes the stream, so the text has reached the file before check_startable
    // reads it. The same holds for the second write below.
    std::ofstream f(text);
    f << "echo hello\n";
  }
#if !defined(_WIN32)
  // Not executable at all, then executable without an interpreter line, then with one.
  std::filesystem::permissions(
      text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string plain = why_not_startable(text);
  ASSERT_NE(plain, "");
  // Root is not bound by ordinary permission checks, so the exact wording is required only for
  // other users. That some reason is given is required for both.
  if (::geteuid() != 0) {
    EXPECT_EQ(plain.rfind("it cannot be executed: ", 0), 0u) << plain;
  }
  std::filesystem::permissions(text, std::filesystem::perms::owner_all);
  EXPECT_EQ(why_not_startable(text),
            "it is neither an executable image nor a script with an interpreter line (#!)");
  {
    // Opening the file again truncates its content but keeps its mode, so it stays executable and
    // the interpreter line is the only thing that changes between the two checks.
    std::ofstream f(text);
    f << "#!/bin/sh\necho hello\n";
  }
  EXPECT_EQ(why_not_startable(text), "");
#else
  EXPECT_EQ(why_not_startable(text),
            "it is neither an executable image nor a command script (.bat, .cmd)");
  const std::string script = text + ".CMD";
  std::filesystem::rename(text, script);
  EXPECT_EQ(why_not_startable(script), "");
  std::filesystem::remove(script);
#endif
  // On Windows the file was renamed and deleted above, so nothing is left under this name; remove
  // then returns false and does not throw.
  std::filesystem::remove(text);
}

TEST_P(RunProcessTest, InvalidUtf8ComesBackByteExact) {
  const auto out = run_ok(child({"invalid-utf8"}));
  // 0xFF and 0xFE never occur in UTF-8, 0xC3 must not be followed by 0x28, and ED A0 80 encodes a
  // surrogate. Any decoding or replacement on the way would alter these bytes. In the literals the
  // space after each group also ends the hex escape, which would otherwise swallow following hex
  // digits.
  EXPECT_EQ(out.out, "ok \xff\xfe mid \xc3\x28 end\n");
  EXPECT_EQ(out.err, "bad \xed\xa0\x80 tail\n");
}

TEST_P(RunProcessTest, ACrashingChildHasNoExitCode) {
  platform::ProcessSpec spec = child({"abort"});
  spec.time_limit = 30s;
  const auto out = run_ok(spec);
  EXPECT_FALSE(out.timed_out);
#if !defined(_WIN32)
  EXPECT_EQ(out.exit_code, std::nullopt);
  EXPECT_EQ(out.signal, std::optional<int>(SIGABRT));
#else
  ASSERT_TRUE(out.exit_code.has_value());
  EXPECT_NE(*out.exit_code, 0);
  EXPECT_EQ(out.signal, std::nullopt);
#endif
  EXPECT_EQ(out.exception, std::nullopt);  // abort() exits with status 3 on Windows
  EXPECT_EQ(out.err, "aborting\n");
}

// After the child's end, collection stops at end of file or after the grace
// period, with or without a limit; the tree is ended before the run returns.
TEST_P(RunProcessTest, GrandchildHoldingThePipesCannotHoldTheRunPastTheGrace) {
  struct Case {
    const char* what;
    std::optional<std::chrono::nanoseconds> limit;
  };
  const Case cases[] = {{"with a limit", 60s}, {"without a limit", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    platform::ProcessSpec spec = child({"grandchild", "60000"});
    spec.time_limit = c.limit;
    const auto out = run_ok(spec);
    const double elapsed = seconds_since(start);
    // The child itself ended at once, with its own code and output.
    EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(0)) << out.err;
    // The wait for the pipes after the child's end is bounded by the grace period and not by the
    // time limit, so giving up on them does not count as a timeout, and the child's own exit code
    // stands.
    EXPECT_FALSE(out.timed_out);
    // The rule takes the 2 s grace period; the bound is generous for a loaded
    // machine and far below the grandchild's 60 s.
    EXPECT_LT(elapsed, 30.0);
    const std::uint32_t grandchild = parse_pid(out.out);
    ASSERT_NE(grandchild, 0u);
    // The child wrote the grandchild's pid to its standard output. That process would sleep for 60
    // seconds, so finding it gone right after the run shows that it was ended with the tree.
    EXPECT_FALSE(platform::process_running(grandchild));
  }
}

TEST_P(RunProcessTest, DescendantsLeftInTheGroupAreEndedBeforeTheRunReturns) {
  for (std::optional<std::chrono::nanoseconds> limit :
       {std::optional<std::chrono::nanoseconds>(10s), std::optional<std::chrono::nanoseconds>()}) {
    SCOPED_TRACE(limit ? "with a limit" : "without a limit");
    const auto start = Clock::now();
    platform::ProcessSpec spec = child({"daemon", "60000"});
    spec.time_limit = limit;
    const auto out = run_ok(spec);
    EXPECT_EQ(out.exit_code, std::optional<std::int32_t>(0)) << out.err;
    // The daemon's streams go to the null device, so nothing waits for it.
    EXPECT_LT(seconds_since(start), 8.0);
    const std::uint32_t daemon = parse_pid(out.out);
    ASSERT_NE(daemon, 0u);
    // Here end of file comes as soon as the child ends, so collection has no reason to notice the
    // daemon. Only the ending of the whole tree can have stopped it.
    EXPECT_FALSE(platform::process_running(daemon));
  }
}

TEST_P(RunProcessTest, ParallelRunsKeepTheirOwnOutputs) {
  // Pipe ends leaking into another run's child would hold that run's streams
  // open until the other child ends.
  std::vector<std::thread> threads;
  // Sized before any thread starts, so that each thread writes only its own elements and nothing
  // is reallocated under the others. The main thread reads them after the joins, and no lock is
  // needed.
  std::vector<platform::ProcessOutput> outputs(4);
  std::vector<double> durations(4);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run; the
    // vectors outlive the threads and are captured by reference.
    threads.emplace_back([&, i] {
      const auto start = Clock::now();
      // Odd runs sleep; even runs exit at once and must not wait for the sleepers.
      platform::ProcessSpec spec =
          i % 2 == 0 ? child({"exit", std::to_string(i)}) : child({"sleep", "6000"});
      spec.time_limit = 30s;
      auto result = run_with(spec, GetParam());
      if (result.ok()) outputs[i] = result.value();
      durations[i] = seconds_since(start);
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 0) {
      EXPECT_EQ(outputs[i].out, "out " + std::to_string(i) + "\n");
      EXPECT_EQ(outputs[i].exit_code, std::optional<std::int32_t>(static_cast<int>(i)));
      // The sleepers run for 6 seconds, so an even run whose pipes were held open by one of them
      // would take longer than this 5 second bound.
      EXPECT_LT(durations[i], 5.0);
    } else {
      EXPECT_EQ(outputs[i].exit_code, std::optional<std::int32_t>(0));
    }
  }
}

#if !defined(_WIN32)
TEST_P(RunProcessTest, InvalidEnvironmentNamesAreRefusedBeforeStarting) {
  // An environment entry is the text NAME=value, so an empty name or one containing '=' could not
  // be read back as it was given.
  for (const char* name : {"", "A=B"}) {
    platform::ProcessSpec spec = child({"exit", "0"});
    spec.env_changes = {{name, "value"}};
    const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result = run(spec);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error().stage, platform::ProcessFailure::Stage::Start);
  }
  // The explicit length of 10 keeps the NUL and what follows it in the string. Handed on as a C
  // string, the argument would end after "nul", so the run must be refused and not start with a
  // shortened argument.
  platform::ProcessSpec spec = child({"args", std::string("nul\0inside", 10)});
  EXPECT_FALSE(run(spec).ok());
}
#endif

TEST(LimitMillisTest, TruncatesAndTreatsTwoToThe32AsNoLimit) {
  using std::chrono::nanoseconds;
  struct Case {
    std::optional<nanoseconds> limit;
    std::optional<std::uint64_t> ms;
  };
  // Fractions are cut, not rounded: 3 s plus 2500 us is 3002.5 ms and gives 3002. The value
  // 0xFFFFFFFE ms is still a limit, while 2^32 ms is none. Negative limits must become 0, since a
  // plain conversion to unsigned would turn -2 into a huge wait.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {nanoseconds(0), 0},
      {nanoseconds(999'999), 0},  // under a millisecond: no wait at all
      {nanoseconds(1'999'999), 1},
      {std::chrono::seconds(15), 15000},
      {std::chrono::seconds(3) + std::chrono::microseconds(2500), 3002},
      {std::chrono::milliseconds(0xFFFFFFFEULL), 0xFFFFFFFEu},
      {std::chrono::milliseconds(1ULL << 32), std::nullopt},
      {std::chrono::hours(24 * 365 * 100), std::nullopt},
      {nanoseconds(-5), 0},
      {std::chrono::milliseconds(-2), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::process_os::limit_millis(c.limit), c.ms)
        << (c.limit ? c.limit->count() : -1);
  }
}

TEST(RunProcessRegisterTest, ARunningTreeIsInTheCleanUpRegisterUntilItsRunEnds) {
  const auto trees = [] { return platform::cleanup::process_register().counts().child_trees; };
  // Counts are compared with this starting value, so entries already in the process-wide register
  // do not matter.
  const std::size_t before = trees();
  std::thread runner([] {
    const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
        platform::run_process(child({"sleep", "1500"}));
    EXPECT_TRUE(result.ok());
  });
  const auto give_up = Clock::now() + 30s;
  // The runner thread may start late, so the entry is polled for. The child's 1.5 seconds must
  // outlast a poll and the check after the loop, or the entry would be gone before it is counted.
  while (trees() == before && Clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(trees(), before + 1);
  runner.join();
  EXPECT_EQ(trees(), before);
  // A run that fails to start leaves no entry either.
  EXPECT_FALSE(
      platform::run_process(platform::ProcessSpec{"/nonexistent/fdi-program", {}, {}, {}, {}, {}})
          .ok());
  EXPECT_EQ(trees(), before);
}

#if defined(__linux__)
// The pid of a child of `parent`, waiting for it to appear; 0 if none does.
pid_t child_of(pid_t parent) {
  const auto give_up = Clock::now() + 30s;
  while (Clock::now() < give_up) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Only the directories in /proc with all-digit names are processes.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The second field of stat is the program's name in brackets, and it may itself contain
      // spaces or ')'. Searching for the last ')' skips it whole: from "42 (a) b) S 7 ..." the
      // rest is "S 7 ...", giving state S and parent 7. A process that ended in the meantime
      // leaves no text to read and is passed over.
      const std::size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      char state = 0;
      long ppid = 0;
      if (fields >> state >> ppid && ppid == parent) return static_cast<pid_t>(std::stol(name));
    }
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(RunProcessFaultTest, TheChildDiesWithTheProcessThatRunsIt) {
  auto middle = platform::spawn_detached(kChild, {"run-sleep", "120000"}, false);
  ASSERT_TRUE(middle) << middle.error().describe();
  const auto middle_pid = static_cast<pid_t>(middle.value());
  // Looked up before the kill, because an orphaned process is given a new parent and could no
  // longer be found through middle_pid. SIGKILL leaves the middle process no chance to clean up,
  // so its child must end without any help from it.
  const pid_t tool = child_of(middle_pid);
  ::kill(middle_pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(middle_pid, &status, 0), middle_pid);
  // Checked only after the middle process was killed and reaped, so that a failure here does not
  // leave it running.
  ASSERT_NE(tool, 0) << "the run never started its child";
  const auto give_up = Clock::now() + 30s;
  while (platform::process_running(static_cast<std::uint32_t>(tool)) && Clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(platform::process_running(static_cast<std::uint32_t>(tool)));
}

TEST(RunProcessFaultTest, AnAllocationFailureWhileCollectingEndsTheRunWithANamedError) {
  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
      platform::run_process(child({"run-short-of-memory"}));
  ASSERT_TRUE(result.ok()) << result.error().error.describe();
  // The helper itself starts a run while short of memory and prints the outcome, so the outer run
  // succeeds although the inner one fails. A helper built without this mode says "unknown mode",
  // and the test is then skipped.
  if (result.value().err.view().find("unknown mode") != std::string_view::npos) {
    GTEST_SKIP() << "no address-space limit under a sanitizer";
  }
  // Error 12 is ENOMEM on Linux. The text shows the stage, the named error and that the inner run
  // left no child behind.
  EXPECT_EQ(result.value().out, "Wait\ncollect the output of " + kChild +
                                    ": out of memory (kind: Other, os error 12)\nno child left\n")
      << result.value().err;
}
#endif

TEST(SpawnDetachedTest, StartsAProcessThatRunsOnItsOwn) {
  auto pid = platform::spawn_detached(kChild, {"sleep", "3000"}, false);
  ASSERT_TRUE(pid) << pid.error().describe();
  ASSERT_NE(pid.value(), 0u);
  EXPECT_TRUE(platform::process_running(pid.value()));
  // It ends by itself; an ended process counts as not running even before it is reaped.
  const auto give_up = Clock::now() + 60s;
  while (platform::process_running(pid.value()) && Clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(platform::process_running(pid.value()));
#if !defined(_WIN32)
  int status = 0;
  // On POSIX the detached process is still a child of this one, so it stays as a zombie until it
  // is reaped here. Its status also shows that it ended by itself with code 0 and was not killed.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(pid.value()), &status, 0),
            static_cast<pid_t>(pid.value()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(SpawnDetachedTest, MissingProgramIsAnError) {
  auto pid = platform::spawn_detached("/nonexistent/fdi-program", {}, false);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().kind, platform::ErrorKind::NotFound);
}

TEST(ProcessIdTest, IsStableAndNonZero) {
  EXPECT_NE(platform::current_process_id(), 0u);
  EXPECT_EQ(platform::current_process_id(), platform::current_process_id());
}

TEST(ProcessRunningTest, UnknownIdsAreNotRunning) {
  // Neither id names a single process on POSIX: kill takes 0 as the caller's own process group,
  // and 0xFFFFFFF0 as a signed 32-bit pid is -16, which means group 16. Passed on unchecked, such
  // ids could look like running processes.
  EXPECT_FALSE(platform::process_running(0));
  EXPECT_FALSE(platform::process_running(0xFFFFFFF0u));
  EXPECT_TRUE(platform::process_running(platform::current_process_id()));
}

}  // namespace
