#include "tests/support/failure_notes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/testing/allocation_switch.h"
#include "runner/exec/capture.h"

namespace fdi {
namespace {

using namespace std::chrono_literals;

// Runs `body` with the calling thread's output captured; returns the bytes.
std::string captured(const std::function<void()>& body) {
  auto buffer = std::make_shared<runner::capture::CaptureBuffer>();
  runner::capture::set_thread_capture(buffer.get());
  try {
    body();
  } catch (const runner::TestFailure&) {
  }
  runner::capture::set_thread_capture(nullptr);
  return buffer->copy();
}

constexpr MessageQuotes kTable[] = {
    {"exit failed; stderr=", Quotes::Stderr},
    {"exit failed", Quotes::Both},
    {"stdout lacks", Quotes::Stdout},
};

ToolRunRecord run_of(std::vector<std::string> args, std::string out, std::string err) {
  ToolRunRecord run;
  run.spec.program = "/opt/ruv";
  run.spec.args = std::move(args);
  run.spec.time_limit = 3s;
  run.exit_code = 0;
  run.stdout_bytes = out;
  run.stderr_bytes = err;
  return run;
}

TEST(QuotedStreams, TheFirstRowWhoseStartMatchesCountsAndNoRowMeansNeither) {
  EXPECT_EQ(quoted_streams("exit failed; stderr=boom", kTable), Quotes::Stderr);
  EXPECT_EQ(quoted_streams("exit failed; stdout=", kTable), Quotes::Both);
  EXPECT_EQ(quoted_streams("stdout lacks a header", kTable), Quotes::Stdout);
  EXPECT_EQ(quoted_streams("something else", kTable), Quotes::Neither);
  EXPECT_EQ(quoted_streams("exit failed", {}), Quotes::Neither);
}

TEST(RunFailureNotes, AFailureGetsTheEndingsThenTheStreamsItsMessageLeavesOut) {
  struct Case {
    std::string message;
    std::string notes;
  };
  const std::string stopped = "note: ruv live start a was stopped at its time limit of 3 s\n";
  const Case cases[] = {
      {"exit failed; stderr=x", stopped + "note: ruv poll b listen wrote to stdout: \"out\\n\"\n"},
      {"exit failed", stopped},
      {"stdout lacks it",
       stopped + "note: ruv poll b listen wrote to stderr: \"say \\\"hi\\\"\"\n"},
      {"other", stopped + "note: ruv poll b listen wrote to stdout: \"out\\n\"\n" +
                    "note: ruv poll b listen wrote to stderr: \"say \\\"hi\\\"\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string out = captured([&] {
      auto transcript = std::make_shared<ToolTranscript>("a_case");
      ToolRunRecord hung = run_of({"live", "start", "a", "--period", "60"}, "", "");
      hung.timed_out = true;
      hung.exit_code.reset();
      transcript->record(hung);
      // The judged run: the last one that completed.
      transcript->record(run_of({"poll", "b", "listen", "--setup"}, "out\n", "say \"hi\""));
      ToolRunRecord unstarted;
      unstarted.spec.program = "/missing";
      unstarted.failure = "the tool could not be started";
      transcript->record(unstarted);
      RunFailureNotes notes(transcript);
      notes.set_table(kTable);
      runner::fail(c.message);
    });
    EXPECT_EQ(out.substr(0, c.notes.size() + 9), c.notes + "\nthread '") << out;
  }
}

TEST(RunFailureNotes, APassingBodyGetsNothingAndRefusalsComeFirstAndOnce) {
  const std::string passing = captured([] {
    RunFailureNotes notes(std::make_shared<ToolTranscript>("a_case"));
    note_refused_look("/h/.qem", platform::Error{platform::ErrorKind::PermissionDenied, "x", 13,
                                                 "Permission denied"});
  });
  EXPECT_EQ(passing, "");
  const std::string failing = captured([] {
    auto transcript = std::make_shared<ToolTranscript>("a_case");
    transcript->record(run_of({"live"}, "", ""));
    RunFailureNotes notes(transcript);
    const platform::Error denied{platform::ErrorKind::PermissionDenied, "look at /h/.qem", 13,
                                 "Permission denied"};
    note_refused_look("/h/.qem", denied);
    note_refused_look("/h/.qem", denied);
    runner::fail("other");
  });
  EXPECT_EQ(failing.rfind("note: could not look at /h/.qem: Permission denied (kind: "
                          "PermissionDenied, os error 13)\n"
                          "note: ruv live wrote to stdout: \"\"\n"
                          "note: ruv live wrote to stderr: \"\"\n\nthread '",
                          0),
            0u)
      << failing;
}

TEST(RunFailureNotes, ARefusalGoesToTheInnermostLiveNotesWhateverOrderTheOthersWentIn) {
  const platform::Error denied{platform::ErrorKind::PermissionDenied, "look at /h/.qem", 13,
                               "Permission denied"};
  const std::string failing = captured([&denied] {
    auto outer = std::make_unique<RunFailureNotes>(std::make_shared<ToolTranscript>("outer"));
    auto inner = std::make_unique<RunFailureNotes>(std::make_shared<ToolTranscript>("inner"));
    outer.reset();
    inner.reset();
    note_refused_look("/h/gone", denied);  // none lives: noted nowhere
    RunFailureNotes last(std::make_shared<ToolTranscript>("last"));
    note_refused_look("/h/.qem", denied);
    runner::fail("other");
  });
  EXPECT_EQ(failing.rfind("note: could not look at /h/.qem: Permission denied (kind: "
                          "PermissionDenied, os error 13)\n\nthread '",
                          0),
            0u)
      << failing;
}

// Short of memory, a note that cannot be made leaves one fixed line in its
// place and the notes after it are still written; when not even that line
// can be written, the section says that details were lost.
TEST(RunFailureNotes, ANoteThatCannotBeWrittenLeavesALineThatSaysSo) {
  auto transcript = std::make_shared<ToolTranscript>("a_case");
  ToolRunRecord hung = run_of({"live", "start", "a"}, std::string(1 << 20, 'x'), "small");
  hung.timed_out = true;
  transcript->record(hung);
  const std::string some_refused = captured([&] {
    RunFailureNotes notes(transcript);
    g_refuse_allocations_from = std::size_t{512} << 10;  // the quoted MiB of stdout
    runner::FailureNotes::write_all("other");
    g_refuse_allocations_from = SIZE_MAX;
  });
  EXPECT_EQ(some_refused,
            "note: ruv live start a was stopped at its time limit of 3 s\n"
            "note: a note was lost: out of memory\n"
            "note: ruv live start a wrote to stderr: \"small\"\n");
  const std::string all_refused = captured([&] {
    RunFailureNotes notes(transcript);
    g_refuse_allocations = true;
    runner::FailureNotes::write_all("other");
    g_refuse_allocations = false;
  });
  EXPECT_EQ(all_refused, runner::capture::kDetailsLost);
}

TEST(StreamNote, QuotesEveryByteInOnePieceOfItsExactSize) {
  const ToolRunRecord run = run_of({"live"}, std::string(100000, '\n'), "bad \xFF end");
  const StreamNote out = stream_note(run, "stdout");
  EXPECT_EQ(out.head, "note: ruv live wrote to stdout: ");
  EXPECT_EQ(out.quoted->size(), 200002u);
  EXPECT_EQ(out.quoted->capacity(), out.quoted->size());
  EXPECT_EQ(*stream_note(run, "stderr").quoted, "\"bad \xEF\xBF\xBD end\"");
}

}  // namespace
}  // namespace fdi
