/*
 * Checks which notes RunFailureNotes puts before a failure, in what order, and what remains of
 * them when memory runs out. A test records made-up runs in a ToolTranscript, makes a
 * RunFailureNotes over it inside captured, raises a failure or calls write_all, and compares the
 * captured bytes. The notes object must be alive at the moment of the failure, so it is made in
 * the same lambda. No process is started: run_of fills in the results that a real run would have
 * given.
 */
#include "tests/support/failure_notes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/testing/allocation_switch.h"
#include "runner/exec/capture.h"
#include "tests/support/tool_run.h"

namespace fdi {
namespace {

using namespace std::chrono_literals;

// Runs `body` with the calling thread's output captured; returns the bytes.
std::string captured(const std::function<void()>& body) {
  // The capture is given a raw pointer, so this function keeps the buffer alive until the capture
  // has been taken off again.
  auto buffer = std::make_shared<runner::capture::CaptureBuffer>();
  runner::capture::set_thread_capture(buffer.get());
  try {
    // A failure that `body` raises ends here, which lets the failing cases reach the lines that
    // end the capture and return what was written.
    body();
  } catch (const runner::TestFailure&) {
  }
  runner::capture::set_thread_capture(nullptr);
  return buffer->copy();
}

// A run of /opt/ruv with `args` that stopped at its time limit of 3 s when
// `hung`, else exited 0, writing `out` and `err`.
ToolRunRecord run_of(std::vector<std::string> args, std::string_view out, std::string_view err,
                     bool hung = false) {
  platform::ProcessSpec spec;
  spec.program = "/opt/ruv";
  spec.args = std::move(args);
  spec.time_limit = 3s;
  platform::ProcessOutput output;
  // A hung run gets no exit code, yet it still counts as completed: it has a ProcessOutput, not a
  // ProcessFailure. That is why it can be the judged run in the out-of-memory test below.
  if (hung) {
    output.timed_out = true;
  } else {
    output.exit_code = 0;
  }
  output.out = out;
  output.err = err;
  return {std::move(spec), std::move(output)};
}

// Each row fails in a different way after the same three recorded runs, so only the stream notes
// differ between rows.
TEST(RunFailureNotes, AFailureGetsTheEndingsThenTheStreamsItsMessageLeavesOut) {
  // The judged run's output, quoted by the messages below through StreamText.
  platform::ProcessOutput judged;
  judged.exit_code = 0;
  judged.out = "out\n";
  judged.err = "say \"hi\"";
  const StreamText out(judged, platform::OutputStream::Stdout);
  const StreamText err(judged, platform::OutputStream::Stderr);
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string notes;
  };
  // The name in a note leaves out options and what follows them: the run's arguments are `live
  // start a --period 60`, and the note says `ruv live start a`.
  const std::string stopped = "note: ruv live start a was stopped at its time limit of 3 s\n";
  const std::string out_note = "note: ruv poll b listen wrote to stdout: \"out\\n\"\n";
  const std::string err_note = "note: ruv poll b listen wrote to stderr: \"say \\\"hi\\\"\"\n";
  // Only StreamText pieces count as quoting a stream. The last row puts the same bytes of stdout
  // into a plain string, and so still gets both stream notes.
  const Case cases[] = {
      {"quotes stderr",
       [&] {
         runner::check_exit_code_eq(1, 0, {"exit; stderr=", err});
       },
       stopped + out_note},
      {"quotes both",
       [&] {
         runner::check(false, {"stdout=", out, " stderr=", err});
       },
       stopped},
      {"quotes stdout",
       [&] {
         runner::check(false, {"stdout lacks it: ", out});
       },
       stopped + err_note},
      {"pieces quoting nothing",
       [] {
         runner::check(false, {"got ", std::string("3")});
       },
       stopped + out_note + err_note},
      {"given whole", [&] { runner::fail("stdout=" + std::string(out.view())); },
       stopped + out_note + err_note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string written = captured([&] {
      auto transcript = std::make_shared<ToolTranscript>("a_case");
      // This run supplies the ending note alone; its streams are not noted, because a later run
      // completed.
      transcript->record(run_of({"live", "start", "a", "--period", "60"}, "", "", true));
      // The judged run: the last one that completed.
      transcript->record(run_of({"poll", "b", "listen", "--setup"}, judged.out, judged.err));
      // A run that never started has no output to judge. It is recorded last to show that the
      // search for the judged run passes over it and that it gets no ending note.
      platform::ProcessSpec unstarted;
      unstarted.program = "/missing";
      transcript->record({unstarted, platform::ProcessFailure{}});
      RunFailureNotes notes(transcript);
      c.fail();
    });
    // The 9 is the length of "\nthread '", the start of the failure notice. Including it proves
    // that no further note stands between the expected ones and the notice.
    EXPECT_EQ(written.substr(0, c.notes.size() + 9), c.notes + "\nthread '") << written;
  }
}

// Notes are written only when a failure is raised, so the refusal in the first half leaves no
// output at all.
TEST(RunFailureNotes, APassingBodyGetsNothingAndRefusalsComeFirstAndOnce) {
  const std::string passing = captured([] {
    RunFailureNotes notes(std::make_shared<ToolTranscript>("a_case"));
    note_refused_look("/h/.qem", platform::Error{platform::ErrorKind::PermissionDenied, "x", 13,
                                                 "Permission denied"});
  });
  EXPECT_EQ(passing, "");
  const std::string failing = captured([] {
    auto transcript = std::make_shared<ToolTranscript>("a_case");
    // This run exited with 0 and wrote nothing: it gets no ending note, but both stream notes
    // appear, quoting an empty text.
    transcript->record(run_of({"live"}, "", ""));
    RunFailureNotes notes(transcript);
    const platform::Error denied{platform::ErrorKind::PermissionDenied, "look at /h/.qem", 13,
                                 "Permission denied"};
    note_refused_look("/h/.qem", denied);
    // The second refusal makes the same text as the first, and add_refused_look drops a text it
    // already holds.
    note_refused_look("/h/.qem", denied);
    runner::fail("other");
  });
  // rfind with position 0 can match only at the very start, so this is a prefix test. The
  // operation "look at /h/.qem" is absent from the expected text because refused_look_note clears
  // it.
  EXPECT_EQ(failing.rfind("note: could not look at /h/.qem: Permission denied (kind: "
                          "PermissionDenied, os error 13)\n"
                          "note: ruv live wrote to stdout: \"\"\n"
                          "note: ruv live wrote to stderr: \"\"\n\nthread '",
                          0),
            0u)
      << failing;
}

// The transcripts here are empty, so the refusal note is followed directly by the notice, with no
// ending or stream notes.
TEST(RunFailureNotes, ARefusalGoesToTheInnermostLiveNotesWhateverOrderTheOthersWentIn) {
  const platform::Error denied{platform::ErrorKind::PermissionDenied, "look at /h/.qem", 13,
                               "Permission denied"};
  const std::string failing = captured([&denied] {
    auto outer = std::make_unique<RunFailureNotes>(std::make_shared<ToolTranscript>("outer"));
    auto inner = std::make_unique<RunFailureNotes>(std::make_shared<ToolTranscript>("inner"));
    // The outer notes go first, against the order of nesting. Once both are gone, the innermost
    // notes must be none, not a pointer to either of them.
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
  // The run is recorded before any allocation is refused, so that only the making of notes meets
  // the shortage.
  auto transcript = std::make_shared<ToolTranscript>("a_case");
  transcript->record(run_of({"live", "start", "a"}, std::string(1 << 20, 'x'), "small", true));
  const std::string some_refused = captured([&] {
    RunFailureNotes notes(transcript);
    // The limit of 524288 bytes lies below the quoted stdout, 1048576 bytes plus two quotes, and
    // far above the other notes. Just that one note is lost.
    g_refuse_allocations_from = std::size_t{512} << 10;  // the quoted MiB of stdout
    // write_all is called directly, without a failure, so the output holds the notes alone and can
    // be compared whole.
    runner::FailureNotes::write_all({"other"});
    g_refuse_allocations_from = SIZE_MAX;
  });
  EXPECT_EQ(some_refused,
            "note: ruv live start a was stopped at its time limit of 3 s\n"
            "note: a note was lost: out of memory\n"
            "note: ruv live start a wrote to stderr: \"small\"\n");
  // With every allocation refused, the fixed line fails as well, and what is left is the text that
  // note_details_lost leaves behind.
  const std::string all_refused = captured([&] {
    RunFailureNotes notes(transcript);
    g_refuse_allocations = true;
    runner::FailureNotes::write_all({"other"});
    // Allocation has to work again before captured copies the buffer into the string it returns.
    g_refuse_allocations = false;
  });
  EXPECT_EQ(all_refused, runner::capture::kDetailsLost);
}

// Each of the 100000 newlines is quoted as two characters, and the two quotes bring the size to
// 200002. Equal capacity shows that the text did not grow step by step.
TEST(StreamNote, QuotesEveryByteInOnePieceOfItsExactSize) {
  const ToolRunRecord run = run_of({"live"}, std::string(100000, '\n'), "bad \xFF end");
  const StreamNote out = stream_note(run, platform::OutputStream::Stdout);
  EXPECT_EQ(out.head, "note: ruv live wrote to stdout: ");
  EXPECT_EQ(out.quoted->size(), 200002u);
  EXPECT_EQ(out.quoted->capacity(), out.quoted->size());
  // The byte FF is not valid UTF-8 and comes out as the replacement character, EF BF BD.
  EXPECT_EQ(*stream_note(run, platform::OutputStream::Stderr).quoted, "\"bad \xEF\xBF\xBD end\"");
}

}  // namespace
}  // namespace fdi
