// Check helpers for test bodies. A failing check writes the failure notice into
// the running test's output and raises TestFailure, which ends the body; the
// runner turns it into the test's outcome.
#ifndef RUNNER_CHECK_H
#define RUNNER_CHECK_H

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// The exception a failing check raises. It carries the message; the failure
// notice has already been written when it is thrown. The message is shared
// with the notice in the test's captured output, so a long one (a flood of
// tool output) is held once.
class TestFailure : public std::exception {
 public:
  TestFailure(std::string message, std::source_location where)
      : message_(std::make_shared<const std::string>(std::move(message))), where_(where) {}
  TestFailure(std::shared_ptr<const std::string> message, std::source_location where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_->c_str(); }
  const std::string& message() const { return *message_; }
  const std::source_location& where() const { return where_; }

 private:
  std::shared_ptr<const std::string> message_;
  std::source_location where_;
};

using Here = std::source_location;

// What reads as text: a piece of a failure message can be made of it.
template <typename T>
concept ReadsAsText = std::convertible_to<const T&, std::string_view>;

// A piece of a failure message given in pieces: its text and, when the text
// quotes a source that failure notes might show too (a tool's "stdout"), the
// name of that source; empty for the message's own words. A value with a
// quotes() member names its source by it.
class MessagePiece {
 public:
  template <ReadsAsText Text>
  MessagePiece(const Text& text) : text_(text) {  // NOLINT(google-explicit-constructor)
    if constexpr (requires {
                    { text.quotes() } -> std::convertible_to<std::string_view>;
                  }) {
      quotes_ = text.quotes();
    }
  }
  std::string_view text() const noexcept { return text_; }
  std::string_view quotes() const noexcept { return quotes_; }

 private:
  std::string_view text_;
  std::string_view quotes_;
};

// A failure's message as failure notes see it: its text and, when it was
// given in pieces, those pieces.
struct FailureMessage {
  std::string_view text;
  std::span<const MessagePiece> pieces = {};

  // Whether a piece of the message quotes `source`.
  bool quotes(std::string_view source) const noexcept;
};

// Names what the calling test body is doing now, so that an allocation that
// fails in it reads "out of memory while STEP" instead of a bare "out of
// memory". `step` must live for the whole run (a literal); each test starts
// with none.
void set_step(const char* step) noexcept;

// Something with notes to add to a failure: while an object of a derived class
// lives, a failure raised by the checks on the thread that made it first calls
// its write_notes with the failure's message, so that the notes stand before
// the notice in the test's output. Notes of several live objects come in the
// order the objects were made. The object must be destroyed on the thread that
// made it. Nothing a note writer does may change the failure: it must not
// throw.
class FailureNotes {
 public:
  FailureNotes(const FailureNotes&) = delete;
  FailureNotes& operator=(const FailureNotes&) = delete;

  // Calls write_notes of every object the calling thread has made and not yet
  // destroyed (fail does this).
  static void write_all(const FailureMessage& message) noexcept;
  // The calling thread's innermost object: the last it made and has not yet
  // destroyed; null when there is none.
  static FailureNotes* innermost() noexcept;

 protected:
  FailureNotes() noexcept;
  virtual ~FailureNotes();
  virtual void write_notes(const FailureMessage& message) noexcept = 0;

 private:
  // write_notes of `notes` and of everything made before it on its thread,
  // the first made first.
  static void write_from_first(FailureNotes* notes, const FailureMessage& message) noexcept;

  FailureNotes* next_ = nullptr;  // made earlier on the same thread
};

// Raises a failure with `message`.
[[noreturn]] void fail(std::string message, Here where = Here::current());
// The same for a message made of `pieces`, which the failure notes see.
[[noreturn]] void fail(std::string message, std::span<const MessagePiece> pieces,
                       Here where = Here::current());

// Fails with `message` unless `condition` holds.
void check(bool condition, std::string_view message, Here where = Here::current());
// The same with the message given as pieces, joined only when the check fails
// and then in one allocation: a message that quotes a whole tool output costs
// one copy of it, and none when the check passes. Failure notes see the pieces.
void check(bool condition, std::initializer_list<MessagePiece> message,
           Here where = Here::current());

// `pieces` joined, in one allocation.
std::string concat(std::initializer_list<MessagePiece> pieces);

// Fails with "assertion failed: {condition_text}" unless `condition` holds.
void check_that(bool condition, std::string_view condition_text, Here where = Here::current());

// Equality of exit codes. Fails with
// "assertion `left == right` failed: {message}\n  left: {left}\n right: {right}",
// both values in exit-code rendering.
void check_exit_code_eq(std::optional<std::int32_t> left, std::optional<std::int32_t> right,
                        std::string_view message, Here where = Here::current());
// The same with the message given as pieces (as check's).
void check_exit_code_eq(std::optional<std::int32_t> left, std::optional<std::int32_t> right,
                        std::initializer_list<MessagePiece> message, Here where = Here::current());

// An expectation failure: "{what}: {description}".
[[noreturn]] void fail_expectation(std::string_view what, std::string_view description,
                                   Here where = Here::current());

// An unexpected-error failure: "an operation returned an error: {description}".
[[noreturn]] void fail_unexpected_error(std::string_view description, Here where = Here::current());

// Renderings of values inside messages.
std::string render_exit_code(std::optional<std::int32_t> code);       // Some(n) / None
std::string render_text_list(const std::vector<std::string>& items);  // ["a", "b"]

// How a failure location is written in the failure notice: the file as recorded
// at build time with '/' turned into '\\', a colon, the line, a colon, the column.
std::string render_location(const std::source_location& where);

}  // namespace runner

#endif  // RUNNER_CHECK_H
