/*
 * Feeds hand-made run records through the transcript's text and file writers and compares the
 * results in full. sample_runs() supplies seven runs, each ending in a different way, and
 * kRunsText is the exact text expected for them, so the two have to be changed together. The same
 * records serve the tests of the short ending notes and of the saved files. The last test starts
 * real tool runs to show that ToolRun fills a transcript by itself, for a run that completes as
 * well as for one that can't start.
 */
#include "tests/support/tool_transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/fs.h"
#include "tests/support/file_steps.h"
#include "tests/support/run_ending.h"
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
  platform::ProcessSpec binary;
  binary.program = "/opt/ruv tool/ruv";
  // Each argument is awkward in its own way: quotes, a space, a backslash, a tab, and a byte that
  // makes the text invalid UTF-8. The last one is printed as hexadecimal instead of quoted text.
  binary.args = {"poll", "say \"hi\"", "a b", "back\\slash", "tab\there", "\xFFx"};
  binary.working_dir = "/h/work";
  binary.env_changes = {{"HOME", "/h"}, {"QEM_TRAMPOLINE_GUARD", "1"}};
  binary.time_limit = 15s;
  binary.output_limit = std::size_t{16} << 20;
  platform::ProcessOutput binary_output;
  binary_output.exit_code = 2;
  // The sv suffix keeps the length of the literal, so the null byte stays inside. Built from a
  // plain literal, the string would end after "out", with 3 bytes instead of the 16 that kRunsText
  // expects.
  binary_output.out = std::string("out\0put \xFF\xE2\x82 end\n"sv);

  platform::ProcessSpec unstarted;
  unstarted.program = "/missing/ruv";
  // The stage is left at its default, which kRunsText shows to be Start: run 2 reads "the tool
  // could not be started".
  platform::ProcessFailure unstarted_failure;
  unstarted_failure.error = {platform::ErrorKind::NotFound, "spawn /missing/ruv", 2,
                             "No such file"};

  platform::ProcessSpec ended;
  ended.program = "/opt/ruv";
  ended.args = {"live", "start", "a"};
  ended.time_limit = 1500ms;
  platform::ProcessOutput ended_output;
  // Neither an exit code nor a signal is set here, so the time limit is all there is to explain
  // the end of this run.
  ended_output.timed_out = true;
  ended_output.err = "ruv: hanging\n";

  platform::ProcessSpec killed;
  killed.program = "/opt/ruv";
  killed.args = {"live", "psyche-download", "a", "--flag", "x"};
  killed.time_limit = 10s;
  platform::ProcessOutput killed_output;
  killed_output.signal = 6;

  platform::ProcessSpec excepted;
  excepted.program = "C:\\ruv.exe";
  excepted.time_limit = 10s;
  platform::ProcessOutput excepted_output;
  // The same 32 bits are kept twice: as the signed exit code, -1073741819 in the text, and as the
  // unsigned exception, from which the readable ending is made.
  excepted_output.exit_code = static_cast<std::int32_t>(0xC0000005u);
  excepted_output.exception = 0xC0000005u;

  platform::ProcessSpec flooded;
  flooded.program = "/opt/ruv";
  flooded.args = {"poll", "a", "listen"};
  flooded.time_limit = 15s;
  flooded.output_limit = 1000;
  platform::ProcessOutput flooded_output;
  // The signal is set as well, as it would be when the stop is carried out by a kill. The ending
  // must name the output limit and not signal 9.
  flooded_output.output_limit_stream = platform::OutputStream::Stderr;
  flooded_output.signal = 9;
  flooded_output.out = "out\n";
  // Exactly as many bytes as the limit allows are kept, although the note says that the tool wrote
  // more than 1000.
  flooded_output.err = std::string(1000, 'e');

  platform::ProcessSpec cut_short;
  cut_short.program = "/opt/ruv";
  cut_short.output_limit = 1000;
  platform::ProcessFailure cut_short_failure;
  // The Wait stage is what makes the writers treat this failed run as partly read and keep its
  // outputs. With the default stage, its 11 bytes would be left out.
  cut_short_failure.stage = platform::ProcessFailure::Stage::Wait;
  cut_short_failure.error = {platform::ErrorKind::Other, "collect the output of /opt/ruv", 0,
                             "out of memory"};
  cut_short_failure.out = "read so far";
  // The order sets the numbers: runs[0] is "run 1" in kRunsText and owns the tool-run-1 files. The
  // tests below pick runs by these positions.
  return {{binary, binary_output},       {unstarted, unstarted_failure}, {ended, ended_output},
          {killed, killed_output},       {excepted, excepted_output},    {flooded, flooded_output},
          {cut_short, cut_short_failure}};
}

// How a run ended as the notes of a failing case name it; nothing for a run
// that did not complete.
std::optional<std::string> end_of(const ToolRunRecord& run) {
  // value() may be read only for a completed run, so this test has to come first.
  if (!run.completed()) return std::nullopt;
  return abnormal_end(run.spec, run.result.value());
}

// A raw string: the backslashes are the ones the output really contains, and the line break right
// after the opening parenthesis is part of the text. It matches the empty line that
// tool_runs_text() puts before each run.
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
  not completed: the tool could not be started: spawn /missing/ruv: No such file (kind: NotFound, os error 2)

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
  not completed: waiting for the tool failed: collect the output of /opt/ruv: out of memory (kind: Other, os error 0)
  stdout: 11 bytes read before the failure in tool-run-7.stdout
  stderr: 0 bytes read before the failure in tool-run-7.stderr
)";

std::string read_bytes(const std::string& path) {
  auto bytes = platform::fs::read_file(path);
  // A missing file fails the test here, which matters where the expected content is "": the empty
  // string returned in its place would otherwise pass for an empty file. EXPECT is needed because
  // the ASSERT macros can't be used in a function that returns a value.
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? bytes.value() : std::string();
}

TEST(ToolRunsText, NamesTheCaseAndListsEveryRunUnambiguously) {
  const std::string text = tool_runs_text("scan_emits_file_drop_event", sample_runs());
  // Only the beginning of the header is compared, so the rest of its wording can change without
  // touching this test.
  ASSERT_EQ(text.rfind("case: \"scan_emits_file_drop_event\"\n\nTool runs of this case", 0), 0u)
      << text;
  const std::size_t first = text.find("\nrun 1\n");
  // Without this stop, substr() below would be called with npos and throw.
  ASSERT_NE(first, std::string::npos) << text;
  // Windows knows no names of POSIX signals: the number alone.
  std::string expected(kRunsText);
  // Puts the platform's own name for signal 6 in place of the 8 characters of "SIGNAL_6", which
  // occurs once in kRunsText.
  expected.replace(expected.find("SIGNAL_6"), 8, platform::describe_signal(6));
  EXPECT_EQ(text.substr(first), expected);
  EXPECT_NE(tool_runs_text("c", {}).find("did not run the tool"), std::string::npos);
}

// How each run ended, as the notes of a failing case name it.
TEST(AbnormalEnd, NamesTheLimitTheSignalOrTheExceptionAndNothingElse) {
  const std::vector<ToolRunRecord> runs = sample_runs();
  EXPECT_EQ(end_of(runs[0]), std::nullopt);  // an exit status
  EXPECT_EQ(end_of(runs[1]), std::nullopt);  // not completed
  // The notes shorten the limit to 1.5 s, while the list prints the same 1500ms as 1.500 s.
  EXPECT_EQ(end_of(runs[2]), "was stopped at its time limit of 1.5 s");
  EXPECT_EQ(end_of(runs[3]), "was killed by " + platform::describe_signal(6));
  EXPECT_EQ(end_of(runs[4]), "ended with exception 0xC0000005 (access violation)");
  EXPECT_EQ(end_of(runs[5]),
            "was stopped at its output limit: it wrote more than 1000 bytes to stderr");
  EXPECT_EQ(end_of(runs[6]), std::nullopt);  // not completed
  // A stop at a limit is named, not the kill it caused; the time limit first
  // when a stream passed the output limit only in what followed its stop.
  ToolRunRecord stopped = runs[3];
  // A reference into `stopped`, so each change below is what the next end_of() sees. `stopped` is
  // itself a copy, which leaves runs[3] as it was for the run_name() check at the end. Signal 6
  // stays set until the output is cleared.
  platform::ProcessOutput& output = stopped.result.value();
  output.timed_out = true;
  EXPECT_EQ(end_of(stopped), "was stopped at its time limit of 10 s");
  // Now both limits and a signal are set at once, and the time limit still has to win.
  output.output_limit_stream = platform::OutputStream::Stdout;
  EXPECT_EQ(end_of(stopped), "was stopped at its time limit of 10 s");
  output.timed_out = false;
  // The note quotes the size of the limit from the spec, and the copied run had none. 16 << 20
  // bytes are printed as 16 MiB.
  stopped.spec.output_limit = std::size_t{16} << 20;
  EXPECT_EQ(end_of(stopped),
            "was stopped at its output limit: it wrote more than 16 MiB to stdout");
  // Resets the output inside `stopped` to its defaults, with no exit code, signal, exception or
  // limit. Such a run gives no note, and the list has a wording of its own for it.
  output = {};
  EXPECT_EQ(end_of(stopped), std::nullopt);
  EXPECT_EQ(ending_text(stopped.spec, output), "without an exit status");
  // The name stops before --flag, so its value x is left out too. Without arguments it is just
  // "ruv", whatever the program's path is.
  EXPECT_EQ(run_name(runs[3].spec), "ruv live psyche-download a");
  EXPECT_EQ(run_name(runs[1].spec), "ruv");
}

TEST(WriteToolRuns, WritesTheListAndTheOutputsOfEachRunThatReadAnyRaw) {
  TestDir dir;
  const std::vector<ToolRunRecord> runs = sample_runs();
  const auto written = write_tool_runs(dir.path(), "a_case", runs);
  ASSERT_TRUE(written.ok()) << written.error().describe();
  // The file must hold exactly what tool_runs_text() returns for the same name and runs, so its
  // content needs no second expected text here.
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-runs.txt")), tool_runs_text("a_case", runs));
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-1.stdout")), runs[0].result.value().out);
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-1.stderr")), "");
  // Run 2 never started, so it has no files at all, not even empty ones, and run 3 still keeps the
  // number 3.
  EXPECT_FALSE(may_exist(join(dir.path(), "tool-run-2.stdout")));
  EXPECT_FALSE(may_exist(join(dir.path(), "tool-run-2.stderr")));
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-3.stdout")), "");
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-3.stderr")), "ruv: hanging\n");
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-6.stderr")), std::string(1000, 'e'));
  // A run whose collection failed keeps what had been read.
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-7.stdout")), "read so far");
  // Nothing had been read from this stream, yet its file is written, because the list names both
  // streams of a partly read run.
  EXPECT_EQ(read_bytes(join(dir.path(), "tool-run-7.stderr")), "");
}

TEST(WriteToolRuns, NeverWritesThroughANameThatIsTaken) {
  TestDir outside;
  const std::string precious = join(outside.path(), "precious.txt");
  write_whole_file(precious, "keep me");
  TestDir dir;
  const std::string target = join(dir.path(), "tool-runs.txt");
#ifdef _WIN32
  // An ordinary file takes the name here instead of a link. It has the same content, so the checks
  // at the end hold on both platforms.
  write_whole_file(target, "keep me");
#else
  std::filesystem::create_symlink(precious, target);
#endif
  // With no runs there are no output files to write, so the refusal can come only from the name
  // tool-runs.txt.
  const auto written = write_tool_runs(dir.path(), "a_case", {});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, platform::ErrorKind::AlreadyExists);
  EXPECT_NE(written.error().operation.find(target), std::string::npos);
  // On POSIX this is the file behind the link. Writing through the link would have replaced its
  // content even though it lies outside `dir`.
  EXPECT_EQ(read_bytes(precious), "keep me");
  EXPECT_EQ(read_bytes(target), "keep me");
}

TEST(ToolTranscript, ARunRecordsWhatWasStartedAndWhatCameOfIt) {
  TestDir dir;
  const std::string work = join(dir.path(), "work");
  make_directories(work);
  // Both runs below are given this same transcript, so their records end up in one list.
  auto transcript = std::make_shared<ToolTranscript>();
  ToolRun run = ruv_command(dir.path());
  run.record_in(transcript)
      .set_env("RUV_STANDIN_FAULT", "invalid-utf8-stderr")
      .set_working_dir(work)
      .add_args({"live", "start", "a b"})
      .set_time_limit(60s);
  const platform::ProcessOutput output = run.run("live start failed");
  ToolRun missing = tool_command(join(dir.path(), "no-such-ruv"), dir.path());
  // The program doesn't exist, so this run fails at the start. The failure has to be recorded like
  // any other result.
  missing.record_in(transcript).set_time_limit(5s);
  (void)missing.try_run();

  const std::vector<ToolRunRecord> runs = transcript->runs();
  // The indexes below need both records. They are in the order the runs ended, which is the order
  // of the calls here because one follows the other.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].spec.args, run.spec().args);
  EXPECT_EQ(runs[0].spec.env_changes, run.spec().env_changes);
  EXPECT_EQ(runs[0].spec.working_dir, run.spec().working_dir);
  EXPECT_EQ(runs[0].spec.time_limit, run.spec().time_limit);
  ASSERT_TRUE(runs[0].completed());
  const platform::ProcessOutput& recorded = runs[0].result.value();
  EXPECT_FALSE(recorded.timed_out);
  EXPECT_EQ(recorded.exit_code, output.exit_code);
  // The record shares the outputs the run handed over.
  EXPECT_EQ(recorded.out.data(), output.out.data());
  EXPECT_EQ(recorded.err.data(), output.err.data());
  // Makes sure that the shared stderr really holds something, so the address check above is not
  // made on an empty output.
  EXPECT_NE(output.err, "");
  ASSERT_FALSE(runs[1].completed());
  EXPECT_EQ(runs[1].result.error().stage, platform::ProcessFailure::Stage::Start);
}

}  // namespace
}  // namespace fdi
