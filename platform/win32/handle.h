// An owned Win32 HANDLE, closed when destroyed. Private to platform/win32.
#ifndef PLATFORM_WIN32_HANDLE_H
#define PLATFORM_WIN32_HANDLE_H

#include <windows.h>

#include <utility>

namespace platform::win32 {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  // Closes the handle now; the result of CloseHandle is returned for callers
  // that must know (a written file).
  BOOL reset() {
    BOOL ok = TRUE;
    if (valid()) ok = CloseHandle(h_);
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_HANDLE_H
