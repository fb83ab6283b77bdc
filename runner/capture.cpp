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

thread_local std::shared_ptr<CaptureBuffer> tls_capture;
// The same buffer as a plain pointer, readable from the abort path.
thread_local CaptureBuffer* tls_capture_raw = nullptr;
thread_local std::string tls_name;
thread_local bool tls_named = false;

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

}  // namespace runner::capture

namespace runner {

void print_out(std::string_view text) { capture::emit(text, platform::StdStream::Out); }

void print_err(std::string_view text) { capture::emit(text, platform::StdStream::Err); }

}  // namespace runner
