#include "runner/capture.h"

#include <utility>

#include "platform/io.h"
#include "platform/thread.h"
#include "runner/print.h"

namespace runner::capture {
namespace {

// The process's first thread, recorded during static initialisation (which
// runs on that thread before main).
const std::uint64_t main_thread_id = platform::current_thread_id();

// Plain values only: a thread-local with a destructor is registered with the C
// library on first use, which allocates, and fails fatally when memory is
// short. Readable from the abort path.
thread_local CaptureBuffer* tls_capture = nullptr;
thread_local std::string_view tls_name;
thread_local bool tls_named = false;

void emit(std::string_view bytes, platform::StdStream stream) {
  if (bytes.empty()) return;
  if (tls_capture != nullptr) {
    tls_capture->append(bytes);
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

void set_thread_capture(CaptureBuffer* buffer) noexcept { tls_capture = buffer; }

CaptureBuffer* detach_thread_capture_for_abort() noexcept {
  CaptureBuffer* b = tls_capture;
  tls_capture = nullptr;
  return b;
}

void set_thread_name(std::string_view name) noexcept {
  tls_name = name;
  tls_named = true;
}

std::string current_thread_name() { return std::string(current_thread_name_for_abort()); }

std::string_view current_thread_name_for_abort() noexcept {
  if (tls_named) return tls_name;
  if (platform::current_thread_id() == main_thread_id) return "main";
  return "<unnamed>";
}

}  // namespace runner::capture

namespace runner {

void print_out(std::string_view text) { capture::emit(text, platform::StdStream::Out); }

void print_err(std::string_view text) { capture::emit(text, platform::StdStream::Err); }

}  // namespace runner
