#include "runner/exec/capture.h"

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

void CaptureBuffer::append_shared(std::shared_ptr<const std::string> text) {
  std::lock_guard<std::mutex> lock(mutex_);
  shared_.emplace_back(bytes_.size(), std::move(text));
}

void CaptureBuffer::mark_details_lost() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_at_ == kNotLost) lost_at_ = bytes_.size();
}

// The pieces in write order: the own bytes, each shared text at the size the
// own bytes had when it came, and kDetailsLost after the shared texts of its
// place. `put` receives each piece.
template <typename Put>
void for_each_piece(
    const std::string& bytes,
    const std::vector<std::pair<std::size_t, std::shared_ptr<const std::string>>>& shared,
    std::size_t lost_at, Put&& put) noexcept(noexcept(put(std::string_view()))) {
  const std::string_view own(bytes);
  std::size_t done = 0;
  std::size_t next_shared = 0;
  const auto lost = [&] {
    if (lost_at == done) put(kDetailsLost);
  };
  for (;;) {
    while (next_shared < shared.size() && shared[next_shared].first == done) {
      put(std::string_view(*shared[next_shared++].second));
    }
    lost();
    std::size_t until = own.size();
    if (next_shared < shared.size()) until = shared[next_shared].first;
    if (lost_at > done && lost_at < until) until = lost_at;
    if (until == done) break;
    put(own.substr(done, until - done));
    done = until;
  }
}

std::string CaptureBuffer::copy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t size = 0;
  for_each_piece(bytes_, shared_, lost_at_,
                 [&](std::string_view piece) noexcept { size += piece.size(); });
  std::string text;
  text.reserve(size);
  for_each_piece(bytes_, shared_, lost_at_, [&](std::string_view piece) { text.append(piece); });
  return text;
}

bool CaptureBuffer::write_forever_for_abort() noexcept {
  if (!mutex_.try_lock()) return false;
  for_each_piece(bytes_, shared_, lost_at_, [](std::string_view piece) noexcept {
    platform::write_std_raw(platform::StdStream::Out, piece.data(), piece.size());
  });
  return true;
}

bool capturing() noexcept { return tls_capture != nullptr; }

void capture_shared(std::shared_ptr<const std::string> text) {
  if (tls_capture != nullptr && !text->empty()) tls_capture->append_shared(std::move(text));
}

void note_details_lost() noexcept {
  if (tls_capture != nullptr) {
    tls_capture->mark_details_lost();
    return;
  }
  platform::write_std_raw(platform::StdStream::Err, kDetailsLost.data(), kDetailsLost.size());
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

void print_out(std::shared_ptr<const std::string> text) {
  if (capture::capturing()) {
    capture::capture_shared(std::move(text));
  } else {
    print_out(std::string_view(*text));
  }
}

std::string current_test_name() { return capture::current_thread_name(); }

}  // namespace runner
