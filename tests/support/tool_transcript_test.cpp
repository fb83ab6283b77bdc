#include "tests/support/tool_transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/fs.h"
#include "tests/support/file_steps.h"
#include "tests/support/test_dir.h"
#include "tests/support/tool_run.h"

namespace fdi {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using platform::fs::join;
using testing::TestDir;

// A completed run with binary output and awkward arguments, a run that could
// not start, a run ended by its time limit, one killed by a signal, one ended
// by an exception, one stopped at its output limit and one whose output could
// not be collected in full.
std::vector<ToolRunRecord> sample_runs() {
  ToolRunRecord binary;
  binary.spec.program = "/opt/ruv tool/ruv";
  binary.spec.args = {"poll", "say \"hi\"", "a b", "back\\slash", "tab\there", "\xFFx"};
  binary.spec.working_dir = "/h/work";
  binary.spec.env_changes = {{"HOME", "/h"}, {"QEM_TRAMPOLINE_GUARD", "1"}};
  binary.spec.time_limit = 15s;
  binary.spec.output_limit = std::size_t{16} << 20;
  binary.exit_code = 2;
  binary.stdout_bytes = std::string("out\0put \xFF\xE2\x82 end\n"sv);
  binary.stderr_bytes = "";

  ToolRunRecord unstarted;
  unstarted.spec.program = "/missing/ruv";
  unstarted.failure = "the tool could not be started: spawn /missing/ruv: No such file";

  ToolRunRecord ended;
  ended.spec.program = "/opt/ruv";
  ended.spec.args = {"live", "start", "a"};
  ended.spec.time_limit = 1500ms;
  ended.timed_out = true;
  ended.stderr_bytes = "ruv: hanging\n";

  ToolRunRecord killed;
  killed.spec.program = "/opt/ruv";
  killed.spec.args = {"live", "psyche-download", "a", "--flag", "x"};
  killed.spec.time_limit = 10s;
  killed.signal = 6;

  ToolRunRecord excepted;
  excepted.spec.program = "C:\\ruv.exe";
  excepted.spec.time_limit = 10s;
  excepted.exit_code = static_cast<std::int32_t>(0xC0000005u);
  excepted.exception = 0xC0000005u;

  ToolRunRecord flooded;
  flooded.spec.program = "/opt/ruv";
  flooded.spec.args = {"poll", "a", "listen"};
  flooded.spec.time_limit = 15s;
  flooded.spec.output_limit = 1000;
  flooded.output_limit_stream = platform::OutputStream::Stderr;
  flooded.signal = 9;
  flooded.stdout_bytes = "out\n";
  flooded.stderr_bytes = std::string(1000, 'e');

  ToolRunRecord cut_short;
  cut_short.spec.program = "/opt/ruv";
  cut_short.spec.output_limit = 1000;
  cut_short.failure = "waiting for the tool failed: collect the output of /opt/ruv: out of memory";
  cut_short.partly_read = true;
  cut_short.stdout_bytes = "read so far";
  return {binary, unstarted, ended, killed, excepted, flooded, cut_short};
}

constexpr std::string_view kRunsText = R"(
run 1
  program: "/opt/ruv tool/ruv"
  arguments: 6
    1: "poll"
    2: "say \"hi\""
    3: "a b"
    4: "back\\slash"
    5: "tab\there"
    6: <bytes ff78>
  working directory: "/h/work"
  environment changes: 2
    "HOME" = "/h"
    "QEM_TRAMPOLINE_GUARD" = "1"
  time limit: 15.000 s
  output limit: 16 MiB a stream
  ended: exit status 2
  ended by the time limit: no
  exit code: Some(2)
  stdout: 16 bytes in tool-run-1.stdout
  stderr: 0 bytes in tool-run-1.stderr

run 2
  program: "/missing/ruv"
  arguments: 0
  working directory: none (the suite's own)
  environment changes: 0
  time limit: none (waits without limit)
  output limit: none
  not completed: the tool could not be started: spawn /missing/ruv: No such file

run 3
  program: "/opt/ruv"
  arguments: 3
    1: "live"
    2: "start"
    3: "a"
  working directory: none (the suite's own)
  environment changes: 0
  time limit: 1.500 s
  output limit: none
  ended: stopped at the time limit
  ended by the time limit: yes
  exit code: None
  stdout: 0 bytes in tool-run-3.stdout
  stderr: 13 bytes in tool-run-3.stderr

run 4
  program: "/opt/ruv"
  arguments: 5
    1: "live"
    2: "psyche-download"
    3: "a"
    4: "--flag"
    5: "x"
  working directory: none (the suite's own)
  environment changes: 0
  time limit: 10.000 s
  output limit: none
  ended: killed by SIGNAL_6
  ended by the time limit: no
  exit code: None
  stdout: 0 bytes in tool-run-4.stdout
  stderr: 0 bytes in tool-run-4.stderr

run 5
  program: "C:\\ruv.exe"
  arguments: 0
  working directory: none (the suite's own)
  environment changes: 0
  time limit: 10.000 s
  output limit: none
  ended: exception 0xC0000005 (access violation)
  ended by the time limit: no
  exit code: Some(-1073741819)
  stdout: 0 bytes in tool-run-5.stdout
  stderr: 0 bytes in tool-run-5.stderr

run 6
  program: "/opt/ruv"
  arguments: 3
    1: "poll"
    2: "a"
    3: "listen"
  working directory: none (the suite's own)
  environment changes: 0
  time limit: 15.000 s
  output limit: 1000 bytes a stream
  ended: stopped at the output limit: it wrote more than 1000 bytes to stderr
  ended by the time limit: no
  exit code: None
  stdout: 4 bytes in tool-run-6.stdout
  stderr: 1000 bytes in tool-run-6.stderr

run 7
  program: "/opt/ruv"
  arguments: 0
  working directory: none (the suite's own)
  environment changes: 0
  time limit: none (waits without limit)
  output limit: 1000 bytes a stream
  not completed: waiting for the tool failed: collect the output of /opt/ruv: out of memory
  stdout: 11 bytes read before the failure in tool-run-7.stdout
  stderr: 0 bytes read before the failure in tool-run-7.stderr
)";

std::string read_bytes(const std::string& path) {
  auto bytes = platform::fs::read_file(path);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? bytes.value() : std::string();
}

TEST(ToolRunsText, NamesTheCaseAndListsEveryRunUnambiguously) {
  const std::string text = tool_runs_text("scan_emits_file_drop_event", sample_runs());
  ASSERT_EQ(text.rfind("case: \"scan_emits_file_drop_event\"\n\nTool runs of this case", 0), 0u)
      << text;
  const std::size_t first = text.find("\nrun 1\n");
  ASSERT_NE(first, std::string::npos) << text;
  // Windows knows no names of POSIX signals: the number alone.
  std::string expected(kRunsText);
  expected.replace(expected.find("SIGNAL_6"), 8, platform::describe_signal(6));
  EXPECT_EQ(text.substr(first), expected);
  EXPECT_NE(tool_runs_text("c", {}).find("did not run the tool"), std::string::npos);
}

// How each run ended, as the notes of a failing case name it.
TEST(AbnormalEnd, NamesTheLimitTheSignalOrTheExceptionAndNothingElse) {
  const std::vector<ToolRunRecord> runs = sample_runs();
  EXPECT_EQ(abnormal_end(runs[0]), std::nullopt);  // an exit status
  EXPECT_EQ(abnormal_end(runs[1]), std::nullopt);  // not completed
  EXPECT_EQ(abnormal_end(runs[2]), "was stopped at its time limit of 1.5 s");
  EXPECT_EQ(abnormal_end(runs[3]), "was killed by " + platform::describe_signal(6));
  EXPECT_EQ(abnormal_end(runs[4]), "ended with exception 0xC0000005 (access violation)");
  EXPECT_EQ(abnormal_end(runs[5]),
            "was stopped at its output limit: it wrote more than 1000 bytes to stderr");
  EXPECT_EQ(abnormal_end(runs[6]), std::nullopt);  // not completed
  // A stop at a limit is named, not the kill it caused; the time limit first
  // when a stream passed the output limit only in what followed its stop.
  ToolRunRecord stopped = runs[3];
  stopped.timed_out = true;
  EXPECT_EQ(abnormal_end(stopped), "was stopped at its time limit of 10 s");
  stopped.output_limit_stream = platform::OutputStream::Stdout;
  EXPECT_EQ(abnormal_end(stopped), "was stopped at its time limit of 10 s");
  stopped.timed_out = false;
  stopped.spec.output_limit = std::size_t{16} << 20;
  EXPECT_EQ(abnormal_end(stopped),
            "was stopped at its output limit: it wrote more than 16 MiB to stdout");
  EXPECT_EQ(run_name(runs[3].spec), "ruv live psyche-download a");
  EXPECT_EQ(run_name(runs[1].spec), "ruv");
}

TEST(WriteToolRuns, WritesTheListAndTheOutputsOfEachRunThatReadAnyRaw) {
  TestDir dir;
  const std::vector<ToolRunRecord> runs = sample_runs();
  const auto written = write_tool_runs(dir.path(), "a_case", runs);
  ASSERT_TRUE(written.ok()) << written.error().describe();
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-runs.txt")), tool_runs_text("a_case", runs));
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-1.stdout")), runs[0].stdout_bytes);
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-1.stderr")), "");
  EXPECT_FALSE(may_exist(join(dir.path(), "tool-run-2.stdout")));
  EXPECT_FALSE(may_exist(join(dir.path(), "tool-run-2.stderr")));
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-3.stdout")), "");
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-3.stderr")), "ruv: hanging\n");
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-6.stderr")), std::string(1000, 'e'));
  // A run whose collection failed keeps what had been read.
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-7.stdout")), "read so far");
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-7.stderr")), "");
}

TEST(WriteToolRuns, NeverWritesThroughANameThatIsTaken) {
  TestDir outside;
  const std::string precious = join(outside.path(), "precious.txt");
  write_whole_file(precious, "keep me");
  TestDir dir;
  const std::string target = join(dir.path(), "tool-runs.txt");
#ifdef _WIN32
  write_whole_file(target, "keep me");
#else
  std::filesystem::create_symlink(precious, target);
#endif
  const auto written = write_tool_runs(dir.path(), "a_case", {});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, platform::ErrorKind::AlreadyExists);
  EXPECT_NE(written.error().operation.find(target), std::string::npos);
  EXPECT_EQ(read_bytes(precious), "keep me");
  EXPECT_EQ(read_bytes(target), "keep me");
}

TEST(ToolTranscript, ARunRecordsWhatWasStartedAndWhatCameOfIt) {
  TestDir dir;
  const std::string work = join(dir.path(), "work");
  make_directories(work);
  auto transcript = std::make_shared<ToolTranscript>();
  ToolRun run = ruv_command(dir.path());
  run.record_in(transcript)
      .set_env("RUV_STANDIN_FAULT", "invalid-utf8-stderr")
      .set_working_dir(work)
      .add_args({"live", "start", "a b"})
      .set_time_limit(60s);
  const ToolOutput output = run.run("live start failed");
  ToolRun missing = tool_command(join(dir.path(), "no-such-ruv"), dir.path());
  missing.record_in(transcript).set_time_limit(5s);
  (void)missing.try_run();

  const std::vector<ToolRunRecord> runs = transcript->runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].spec.args, run.spec().args);
  EXPECT_EQ(runs[0].spec.env_changes, run.spec().env_changes);
  EXPECT_EQ(runs[0].spec.working_dir, run.spec().working_dir);
  EXPECT_EQ(runs[0].spec.time_limit, run.spec().time_limit);
  EXPECT_FALSE(runs[0].failure.has_value());
  EXPECT_FALSE(runs[0].timed_out);
  EXPECT_EQ(runs[0].exit_code, output.exit_code);
  EXPECT_EQ(runs[0].stdout_bytes, output.stdout_bytes);
  EXPECT_EQ(runs[0].stderr_bytes, output.stderr_bytes);
  ASSERT_TRUE(runs[1].failure.has_value());
  EXPECT_EQ(runs[1].failure->rfind("the tool could not be started: ", 0), 0u) << *runs[1].failure;
}

}  // namespace
}  // namespace fdi
