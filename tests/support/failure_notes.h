// The notes a failing case adds before its failure notice about the tool runs
// it made: how a run ended when it did not end on its own with an exit status,
// and what the judged run wrote where the failure message does not show it.
// The messages themselves stay as they are.
#ifndef TESTS_SUPPORT_FAILURE_NOTES_H
#define TESTS_SUPPORT_FAILURE_NOTES_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"
#include "runner/check.h"
#include "tests/support/tool_transcript.h"

namespace fdi {

// "note: ruv live start A was killed by signal 11 (SIGSEGV)\n" for each run
// that completed without ending on its own with an exit status, in order.
std::string ending_notes(const std::vector<ToolRunRecord>& runs);

// The note that quotes `stream` of `run`, as its three pieces: the head
// ("note: ruv live start A wrote to stderr: "), the quoted bytes, "\n". The quoted bytes are made
// in one allocation of their size: a flood of a GiB costs one copy.
struct StreamNote {
  std::string head;
  std::shared_ptr<const std::string> quoted;
};
StreamNote stream_note(const ToolRunRecord& run, platform::OutputStream stream);

// "note: could not look at PATH: REASON\n", REASON being `error` without its
// operation.
std::string refused_look_note(std::string_view path, const platform::Error& error);

// Records that the suite could not look at `path` (it could not tell whether
// something is there): a failure raised later on this thread, while the
// RunFailureNotes that is this thread's innermost failure notes
// (runner::FailureNotes::innermost) lives, gets refused_look_note once per
// path. Nothing when the innermost failure notes are not a RunFailureNotes.
void note_refused_look(std::string_view path, const platform::Error& error) noexcept;

// The line that stands for a note that could not be made or written: for
// want of memory, or for another error.
inline constexpr std::string_view kNoteLostOutOfMemory = "note: a note was lost: out of memory\n";
inline constexpr std::string_view kNoteLostError =
    "note: a note was lost: an error while making it\n";

// While it lives, a failure raised on the thread that made it gets, in this
// order: the notes of note_refused_look, the ending notes of the runs recorded
// in `transcript`, and the stream notes of the last completed run (the one
// the case judges) for each stream the failure's message does not quote (a
// piece made from a StreamText quotes its stream). Best effort: nothing here
// changes the failure, but no note is lost silently: each note that cannot be
// written is replaced by kNoteLostOutOfMemory or kNoteLostError (or, when not
// even that line can be written, the failure's section says that details were
// lost).
// Destroyed on the thread that made it.
class RunFailureNotes final : public runner::FailureNotes {
 public:
  explicit RunFailureNotes(std::shared_ptr<const ToolTranscript> transcript) noexcept;
  void add_refused_look(std::string note);

 private:
  void write_notes(const runner::FailureMessage& message) noexcept override;

  std::shared_ptr<const ToolTranscript> transcript_;
  std::vector<std::string> refused_looks_;
};

}  // namespace fdi

#endif  // TESTS_SUPPORT_FAILURE_NOTES_H
