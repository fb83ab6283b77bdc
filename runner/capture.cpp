#include "runner/capture.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/crash.h"
#include "platform/env.h"
#include "platform/io.h"
#include "platform/thread.h"
#include "runner/config.h"
#include "runner/print.h"

namespace runner::capture {
namespace {

// The process's first thread, recorded during static initialisation (which
// runs on that thread before main).
const std::uint64_t main_thread_id = platform::current_thread_id();

// Set until the first failure notice of the process has been written.
std::atomic<bool> hint_pending{true};

thread_local std::shared_ptr<CaptureBuffer> tls_capture;
// The same buffer as a plain pointer, readable from the abort path.
thread_local CaptureBuffer* tls_capture_raw = nullptr;
thread_local std::string tls_name;
thread_local bool tls_named = false;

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

void emit(std::string_view bytes, platform::StdStream stream) {
  if (bytes.empty()) return;
  if (tls_capture_raw != nullptr) {
    tls_capture_raw->append(bytes);
    return;
  }
  // Output of a body is best effort: a console that cannot be written must
  // not change the test's outcome.
  (void)platform::write_std(stream, bytes);
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.append(bytes);
}

std::string CaptureBuffer::copy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

const std::string* CaptureBuffer::lock_forever_for_abort() noexcept {
  if (!mutex_.try_lock()) return nullptr;
  return &bytes_;
}

void set_thread_capture(std::shared_ptr<CaptureBuffer> buffer) {
  tls_capture_raw = buffer.get();
  tls_capture = std::move(buffer);
}

std::shared_ptr<CaptureBuffer> thread_capture() { return tls_capture; }

CaptureBuffer* detach_thread_capture_for_abort() noexcept {
  CaptureBuffer* b = tls_capture_raw;
  tls_capture_raw = nullptr;
  return b;
}

void set_thread_name(std::string name) {
  tls_name = std::move(name);
  tls_named = true;
}

std::string current_thread_name() { return std::string(current_thread_name_for_abort()); }

std::string_view current_thread_name_for_abort() noexcept {
  // tls_name is only touched once set, so this never constructs it here.
  if (tls_named) return tls_name;
  if (platform::current_thread_id() == main_thread_id) return "main";
  return "<unnamed>";
}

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

std::string notice_trailer() {
  switch (backtrace_style()) {
    case BacktraceStyle::None:
      if (hint_pending.exchange(false)) return std::string(kBacktraceHint);
      return {};
    case BacktraceStyle::Short:
      return "stack backtrace:\n" + platform::capture_backtrace(false);
    case BacktraceStyle::Full:
      return "stack backtrace:\n" + platform::capture_backtrace(true);
  }
  return {};
}

void write_failure_notice(std::string_view location, std::string_view message) {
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
  text.put(message);
  text.put("\n");
  if (!text.overflow()) {
    emit(text.view(), platform::StdStream::Err);
  } else {
    emit(format_failure_notice(name, tid, location, message), platform::StdStream::Err);
  }
  emit(notice_trailer(), platform::StdStream::Err);
}

}  // namespace runner::capture

namespace runner {

void print_out(std::string_view text) { capture::emit(text, platform::StdStream::Out); }

void print_err(std::string_view text) { capture::emit(text, platform::StdStream::Err); }

}  // namespace runner
