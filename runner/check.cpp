/*
 * Turns a failed condition into a message, a notice in the test's output and an exception. A check
 * returns at once when its condition holds; otherwise it builds the text and goes through the fail
 * overload that takes pieces. That overload runs the calling thread's live FailureNotes, writes
 * the notice and then throws TestFailure, and this order puts the notes ahead of the notice. The
 * live notes form a linked list per thread, which their constructor and destructor keep up to
 * date.
 */
#include "runner/check.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runner/exec/capture.h"
#include "runner/exec/failure_notice.h"
#include "runner/text/text.h"

namespace runner {

std::string render_exit_code(std::optional<std::int32_t> code) {
  if (!code) return "None";
  return "Some(" + decimal(std::int64_t{*code}) + ")";
}

std::string render_text_list(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) s += ", ";
    s += quote_text(items[i]);
  }
  s += "]";
  return s;
}

std::string render_location(const std::source_location& where) {
  std::string file = where.file_name();
  for (char& c : file) {
    if (c == '/') c = '\\';
  }
  return file + ":" + decimal(std::uint64_t{where.line()}) + ":" +
         decimal(std::uint64_t{where.column()});
}

bool FailureMessage::quotes(std::string_view source) const noexcept {
  for (const MessagePiece& piece : pieces) {
    // The message's own words have an empty quotes(), so without the first test an empty `source`
    // would match a plain piece.
    if (!piece.quotes().empty() && piece.quotes() == source) return true;
  }
  return false;
}

std::string concat(std::initializer_list<MessagePiece> pieces) {
  std::size_t size = 0;
  for (const MessagePiece& piece : pieces) size += piece.text().size();
  std::string text;
  text.reserve(size);
  for (const MessagePiece& piece : pieces) text.append(piece.text());
  return text;
}

namespace {

// The calling thread's live FailureNotes, the last made first. A plain
// pointer: a thread-local with a destructor would allocate on first use.
thread_local FailureNotes* tls_notes = nullptr;

}  // namespace

FailureNotes::FailureNotes() noexcept : next_(tls_notes) { tls_notes = this; }

FailureNotes::~FailureNotes() {
  // Walks the links, not the objects, so unlinking the head and unlinking from the middle are one
  // assignment: with third -> second -> first, destroying second makes third point to first.
  for (FailureNotes** link = &tls_notes; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      return;
    }
  }
}

FailureNotes* FailureNotes::innermost() noexcept { return tls_notes; }

void FailureNotes::write_all(const FailureMessage& message) noexcept {
  write_from_first(tls_notes, message);
}

void FailureNotes::write_from_first(FailureNotes* notes, const FailureMessage& message) noexcept {
  // The list runs from the last made; the notes go out from the first made.
  // Walked back by recursion (a thread makes a few at most): nothing here
  // allocates, so that memory short of a list loses no note.
  if (notes == nullptr) return;
  write_from_first(notes->next_, message);
  notes->write_notes(message);
}

void fail(std::string message, std::span<const MessagePiece> pieces, Here where) {
  // This has to come before the move below: FailureMessage holds only views, and its text is a
  // view of `message` itself.
  FailureNotes::write_all({message, pieces});
  // Moved, not copied: the notice and the exception share the one message.
  auto shared = std::make_shared<const std::string>(std::move(message));
  capture::write_failure_notice(render_location(where), shared);
  throw TestFailure(std::move(shared), where);
}

void fail(std::string message, Here where) { fail(std::move(message), {}, where); }

void check(bool condition, std::string_view message, Here where) {
  if (!condition) fail(std::string(message), where);
}

void check(bool condition, std::initializer_list<MessagePiece> message, Here where) {
  if (!condition) fail(concat(message), message, where);
}

void check_that(bool condition, std::string_view condition_text, Here where) {
  if (!condition) fail("assertion failed: " + std::string(condition_text), where);
}

void check_exit_code_eq(std::optional<std::int32_t> left, std::optional<std::int32_t> right,
                        std::string_view message, Here where) {
  // The braces select the overload for pieces; a bare string_view would call this function again.
  check_exit_code_eq(left, right, {MessagePiece(message)}, where);
}

void check_exit_code_eq(std::optional<std::int32_t> left, std::optional<std::int32_t> right,
                        std::initializer_list<MessagePiece> message, Here where) {
  // Two empty codes are equal, while an empty one differs from every number, 0 included.
  if (left == right) return;
  const std::string left_text = render_exit_code(left);
  const std::string right_text = render_exit_code(right);
  std::size_t size = 0;
  for (const MessagePiece& piece : message) size += piece.text().size();
  std::string text;
  // The fixed words take 34 + 9 + 9 = 52 bytes, so 64 covers them and the appends below never
  // reallocate.
  text.reserve(64 + size + left_text.size() + right_text.size());
  text.append("assertion `left == right` failed: ");
  for (const MessagePiece& piece : message) text.append(piece.text());
  text.append("\n  left: ").append(left_text);
  text.append("\n right: ").append(right_text);
  // The notes get the whole text, both values included, but only the caller's own pieces.
  fail(std::move(text), message, where);
}

void fail_expectation(std::string_view what, std::string_view description, Here where) {
  std::string text(what);
  text += ": ";
  text.append(description);
  fail(std::move(text), where);
}

void fail_unexpected_error(std::string_view description, Here where) {
  fail("an operation returned an error: " + std::string(description), where);
}

}  // namespace runner
