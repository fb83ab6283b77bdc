#include "tests/support/failure_notes.h"

#include <new>
#include <optional>
#include <utility>

#include "runner/exec/capture.h"
#include "runner/print.h"
#include "runner/text/text.h"
#include "tests/support/run_ending.h"

namespace fdi {

std::string refused_look_note(std::string_view path, const platform::Error& error) {
  platform::Error reason = error;
  reason.operation.clear();
  return "note: could not look at " + std::string(path) + ": " + reason.describe() + "\n";
}

void note_refused_look(std::string_view path, const platform::Error& error) noexcept {
  auto* const notes = dynamic_cast<RunFailureNotes*>(runner::FailureNotes::innermost());
  if (notes == nullptr) return;
  try {
    notes->add_refused_look(refused_look_note(path, error));
  } catch (...) {
  }
}

RunFailureNotes::RunFailureNotes(std::shared_ptr<const ToolTranscript> transcript) noexcept
    : transcript_(std::move(transcript)) {}

void RunFailureNotes::add_refused_look(std::string note) {
  for (const std::string& known : refused_looks_) {
    if (known == note) return;
  }
  refused_looks_.push_back(std::move(note));
}

std::string ending_notes(const std::vector<ToolRunRecord>& runs) {
  std::string notes;
  for (const ToolRunRecord& run : runs) {
    if (!run.completed()) continue;
    if (const auto end = abnormal_end(run.spec, run.result.value()))
      notes += "note: " + run_name(run.spec) + " " + *end + "\n";
  }
  return notes;
}

StreamNote stream_note(const ToolRunRecord& run, platform::OutputStream stream) {
  return {"note: " + run_name(run.spec) + " wrote to " +
              std::string(platform::stream_name(stream)) + ": ",
          std::make_shared<const std::string>(runner::quote_text(run.bytes(stream)))};
}

namespace {

// Writes one note through `write`; a note that cannot be made or written is
// replaced by one fixed line that says so, and the next note is still tried.
// `write` sets its flag once it has written part of a line.
template <typename Write>
void write_note(Write&& write) noexcept {
  std::string_view lost = kNoteLostOutOfMemory;
  bool mid_line = false;
  try {
    write(mid_line);
    return;
  } catch (const std::bad_alloc&) {
  } catch (...) {
    lost = kNoteLostError;
  }
  try {
    if (mid_line) runner::print_out("\n");
    runner::print_out(lost);
  } catch (...) {
    // Not even the fixed line fits: the failure's section says that details
    // were lost, without allocating.
    runner::capture::note_details_lost();
  }
}

}  // namespace

void RunFailureNotes::write_notes(const runner::FailureMessage& message) noexcept {
  for (const std::string& note : refused_looks_)
    write_note([&](bool&) { runner::print_out(note); });
  std::optional<ToolRunRecord> judged;
  write_note([&](bool&) { runner::print_out(ending_notes(transcript_->runs())); });
  write_note([&](bool&) { judged = transcript_->last_completed(); });
  if (!judged) return;
  for (const platform::OutputStream stream :
       {platform::OutputStream::Stdout, platform::OutputStream::Stderr}) {
    if (message.quotes(platform::stream_name(stream))) continue;
    write_note([&](bool& mid_line) {
      StreamNote note = stream_note(*judged, stream);
      runner::print_out(note.head);
      mid_line = true;
      runner::print_out(std::move(note.quoted));
      runner::print_out("\n");
    });
  }
}

}  // namespace fdi
