#include "tests/support/failure_notes.h"

#include <new>
#include <optional>
#include <utility>

#include "runner/exec/capture.h"
#include "runner/print.h"
#include "runner/text/text.h"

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

Quotes quoted_streams(std::string_view message, std::span<const MessageQuotes> table) {
  for (const MessageQuotes& row : table) {
    if (message.starts_with(row.message_start)) return row.streams;
  }
  return Quotes::Neither;
}

std::string ending_notes(const std::vector<ToolRunRecord>& runs) {
  std::string notes;
  for (const ToolRunRecord& run : runs) {
    if (const auto end = abnormal_end(run))
      notes += "note: " + run_name(run.spec) + " " + *end + "\n";
  }
  return notes;
}

StreamNote stream_note(const ToolRunRecord& run, std::string_view stream) {
  const platform::OutputBytes& bytes = stream == "stdout" ? run.stdout_bytes : run.stderr_bytes;
  return {"note: " + run_name(run.spec) + " wrote to " + std::string(stream) + ": ",
          std::make_shared<const std::string>(runner::quote_text(bytes))};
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

void RunFailureNotes::write_notes(std::string_view message) noexcept {
  for (const std::string& note : refused_looks_)
    write_note([&](bool&) { runner::print_out(note); });
  std::optional<ToolRunRecord> judged;
  write_note([&](bool&) { runner::print_out(ending_notes(transcript_->runs())); });
  write_note([&](bool&) { judged = transcript_->last_completed(); });
  if (!judged) return;
  const auto quoted = static_cast<unsigned>(quoted_streams(message, table_));
  for (const auto& [stream, bit] : {std::pair<std::string_view, Quotes>{"stdout", Quotes::Stdout},
                                    {"stderr", Quotes::Stderr}}) {
    if ((quoted & static_cast<unsigned>(bit)) != 0) continue;
    write_note([&, stream = stream](bool& mid_line) {
      StreamNote note = stream_note(*judged, stream);
      runner::print_out(note.head);
      mid_line = true;
      runner::print_out(std::move(note.quoted));
      runner::print_out("\n");
    });
  }
}

}  // namespace fdi
