/*
 * Builds the notice for a failed test body and sends it through print_err, followed by a backtrace
 * or, once per process, a hint. Both public writers pass through write_notice, which tries a fixed
 * buffer first, then lets the capture share a long message, and otherwise builds a heap string.
 * The backtrace style is cached from the environment, and the hint flag is shared by the threads.
 * If memory runs out on the way, the loss is recorded and the exception continues to the caller.
 */
#include "runner/failure_notice.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <new>

#include "platform/crash.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "runner/capture.h"
#include "runner/config.h"
#include "runner/print.h"

namespace runner::capture {
namespace {

// Set until the first failure notice of the process has been written.
std::atomic<bool> hint_pending{true};

enum class BacktraceStyle { None, Short, Full };

// The static is initialised once, on the first call, so later changes to the variable have no
// effect. Absent or "0" gives None and "full" gives Full; another value, such as "1", gives Short.
BacktraceStyle backtrace_style() {
  static const BacktraceStyle style = [] {
    platform::EnvValue v = platform::get_env(env_names::kBacktrace);
    if (!v.present() || v.value == "0") return BacktraceStyle::None;
    if (v.value == "full") return BacktraceStyle::Full;
    return BacktraceStyle::Short;
  }();
  return style;
}

// Text assembled in a fixed buffer; remembers whether it overflowed.
class FixedText {
 public:
  // A piece goes in whole or not at all, and after one refusal later pieces are refused too, so
  // the view has no gaps. With 500 bytes held, 12 more fit but 13 set the overflow flag.
  void put(std::string_view s) {
    if (overflow_ || s.size() > buf_.size() - size_) {
      overflow_ = true;
      return;
    }
    std::memcpy(buf_.data() + size_, s.data(), s.size());
    size_ += s.size();
  }
  void put_number(std::uint64_t n) {
    std::array<char, 24> digits{};
    auto r = std::to_chars(digits.data(), digits.data() + digits.size(), n);
    put(std::string_view(digits.data(), static_cast<std::size_t>(r.ptr - digits.data())));
  }
  bool overflow() const { return overflow_; }
  std::string_view view() const { return {buf_.data(), size_}; }

 private:
  std::array<char, 512> buf_{};
  std::size_t size_ = 0;
  bool overflow_ = false;
};

}  // namespace

std::string format_failure_notice(std::string_view thread_name, std::uint64_t tid,
                                  std::string_view location, std::string_view message) {
  std::array<char, 24> digits{};
  auto r = std::to_chars(digits.data(), digits.data() + digits.size(), tid);
  std::string s;
  // The fixed pieces take 29 characters, which leaves 11 of the 40 for the thread id; a longer id
  // can only cost a reallocation.
  s.reserve(40 + thread_name.size() + location.size() + message.size());
  s.append("\nthread '").append(thread_name).append("' (");
  s.append(digits.data(), static_cast<std::size_t>(r.ptr - digits.data()));
  s.append(") panicked at ").append(location).append(":\n").append(message).append("\n");
  return s;
}

std::string notice_trailer() {
  switch (backtrace_style()) {
    case BacktraceStyle::None:
      // The exchange gives the hint to a single caller even when several threads fail at once.
      if (hint_pending.exchange(false)) return std::string(kBacktraceHint);
      return {};
    case BacktraceStyle::Short: return "stack backtrace:\n" + platform::capture_backtrace(false);
    case BacktraceStyle::Full: return "stack backtrace:\n" + platform::capture_backtrace(true);
  }
  return {};
}

namespace {

// The notice of `message`, with `shared` holding it when the caller shares it.
void write_notice(std::string_view location, std::string_view message,
                  const std::shared_ptr<const std::string>* shared) {
  const std::string name = current_thread_name();
  const std::uint64_t tid = platform::current_thread_id();
  FixedText text;
  text.put("\nthread '");
  text.put(name);
  text.put("' (");
  text.put_number(tid);
  text.put(") panicked at ");
  text.put(location);
  text.put(":\n");
  // Kept from before the message goes in, so that a message too long for the buffer can still be
  // preceded by an intact header.
  const FixedText head = text;
  text.put(message);
  text.put("\n");
  if (!text.overflow()) {
    print_err(text.view());
  } else if (shared != nullptr && !head.overflow() && capturing()) {
    // The message joins the captured output as it is: no copy of it.
    print_err(head.view());
    capture_shared(*shared);
    print_err("\n");
  } else {
    print_err(format_failure_notice(name, tid, location, message));
  }
  print_err(notice_trailer());
}

template <typename Write>
void or_note_details_lost(Write&& write) {
  try {
    write();
  } catch (const std::bad_alloc&) {
    note_details_lost();
    throw;
  }
}

}  // namespace

void write_failure_notice(std::string_view location, std::string_view message) {
  or_note_details_lost([&] { write_notice(location, message, nullptr); });
}

void write_failure_notice(std::string_view location,
                          const std::shared_ptr<const std::string>& message) {
  // The message is dereferenced here, so the pointer must not be null.
  or_note_details_lost([&] { write_notice(location, *message, &message); });
}

}  // namespace runner::capture
