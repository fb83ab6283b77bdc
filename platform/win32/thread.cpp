// Threads on the Win32 API: CreateThread with a reserved stack size, the name
// set with SetThreadDescription where the system has it.
#include <windows.h>

#include <exception>
#include <memory>

#include "platform/thread.h"
#include "platform/win32/wide.h"

namespace platform {

struct Thread::State {
  HANDLE handle = nullptr;
};

namespace {

struct StartData {
  std::wstring name;
  std::function<void()> fn;
};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up at run time: older systems lack it.
SetThreadDescriptionFn set_thread_description() {
  static const SetThreadDescriptionFn fn = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return SetThreadDescriptionFn{nullptr};
    return reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return fn;
}

DWORD WINAPI thread_main(LPVOID param) noexcept {
  std::unique_ptr<StartData> data(static_cast<StartData*>(param));
  if (auto describe = set_thread_description(); describe != nullptr && !data->name.empty()) {
    describe(GetCurrentThread(), data->name.c_str());  // the name is a courtesy only
  }
  try {
    data->fn();
  } catch (...) {
    // As with std::thread: an exception that leaves the thread ends the process.
    std::terminate();
  }
  return 0;
}

}  // namespace

Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) std::terminate();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) std::terminate();
}

Result<Thread> Thread::start(const std::string& name, std::size_t stack_size,
                             std::function<void()> fn) {
  auto data = std::make_unique<StartData>(StartData{win32::to_wide(name), std::move(fn)});
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, stack_size, thread_main, data.get(),
                          STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (h == nullptr) {
    const DWORD code = GetLastError();
    Error e = os_error("create thread " + name, code);
    if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
        code == ERROR_MAX_THRDS_REACHED || code == ERROR_COMMITMENT_LIMIT) {
      e.kind = ErrorKind::WouldBlock;
    }
    return e;
  }
  data.release();  // owned by the new thread now
  Thread t;
  t.state_ = std::make_unique<State>();
  t.state_->handle = h;
  return t;
}

void Thread::join() {
  if (!state_) return;
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  state_.reset();
}

void Thread::detach() {
  if (!state_) return;
  CloseHandle(state_->handle);
  state_.reset();
}

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

unsigned logical_processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

}  // namespace platform
