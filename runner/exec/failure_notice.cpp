#include "runner/exec/failure_notice.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <new>

#include "platform/crash.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "runner/exec/capture.h"
#include "runner/cli/config.h"
#include "runner/print.h"

namespace runner::capture {
namespace {

// Set until the first failure notice of the process has been written.
std::atomic<bool> hint_pending{true};

enum class BacktraceStyle { None, Short, Full };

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
  s.reserve(40 + thread_name.size() + location.size() + message.size());
  s.append("\nthread '").append(thread_name).append("' (");
  s.append(digits.data(), static_cast<std::size_t>(r.ptr - digits.data()));
  s.append(") panicked at ").append(location).append(":\n").append(message).append("\n");
  return s;
}

// The return address of the calling function, where the compiler tells it.
#if defined(__GNUC__)
#define FDI_RETURN_ADDRESS() __builtin_extract_return_addr(__builtin_return_address(0))
#else
#define FDI_RETURN_ADDRESS() nullptr
#endif

[[gnu::noinline]] std::string notice_trailer(const void* raised_at) {
  const BacktraceStyle style = backtrace_style();
  if (style == BacktraceStyle::None) {
    if (hint_pending.exchange(false)) return std::string(kBacktraceHint);
    return {};
  }
  platform::BacktraceSpan span;
  span.first = raised_at != nullptr ? raised_at : FDI_RETURN_ADDRESS();
  span.base = reinterpret_cast<std::uintptr_t>(&call_test_body);
  return "stack backtrace:\n" + platform::capture_backtrace(style == BacktraceStyle::Full, span);
}

[[gnu::noinline]] void call_test_body(void (*body)()) {
  body();
  // Keeps the call from becoming a jump, which would take this frame off the
  // stack and with it the end of the short backtrace.
#if defined(__GNUC__)
  asm volatile("" ::: "memory");
#endif
}

namespace {

// The notice of `message`, with `shared` holding it when the caller shares it;
// a backtrace starts at `raised_at`.
void write_notice(std::string_view location, std::string_view message,
                  const std::shared_ptr<const std::string>* shared, const void* raised_at) {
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
  print_err(notice_trailer(raised_at));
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

[[gnu::noinline]] void write_failure_notice(std::string_view location, std::string_view message) {
  const void* raised_at = FDI_RETURN_ADDRESS();
  or_note_details_lost([&] { write_notice(location, message, nullptr, raised_at); });
}

[[gnu::noinline]] void write_failure_notice(std::string_view location,
                                            const std::shared_ptr<const std::string>& message) {
  const void* raised_at = FDI_RETURN_ADDRESS();
  or_note_details_lost([&] { write_notice(location, *message, &message, raised_at); });
}

}  // namespace runner::capture
