#include "tests/support/failure_notes.h"

#include <optional>
#include <utility>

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

void RunFailureNotes::write_notes(std::string_view message) noexcept {
  try {
    for (const std::string& note : refused_looks_) runner::print_out(note);
    runner::print_out(ending_notes(transcript_->runs()));
    const std::optional<ToolRunRecord> judged = transcript_->last_completed();
    if (!judged) return;
    const auto quoted = static_cast<unsigned>(quoted_streams(message, table_));
    for (const auto& [stream, bit] : {std::pair<std::string_view, Quotes>{"stdout", Quotes::Stdout},
                                      {"stderr", Quotes::Stderr}}) {
      if ((quoted & static_cast<unsigned>(bit)) != 0) continue;
      StreamNote note = stream_note(*judged, stream);
      runner::print_out(note.head);
      runner::print_out(std::move(note.quoted));
      runner::print_out("\n");
    }
  } catch (...) {
  }
}

}  // namespace fdi
