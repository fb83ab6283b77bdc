// Threads on the Win32 API: CreateThread with a reserved stack size, the name
// set with SetThreadDescription where the system has it.
#include <windows.h>

#include <memory>

#include "platform/thread.h"
#include "platform/thread_os.h"
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"

namespace platform {

namespace thread_os {

struct Native {
  HANDLE handle = nullptr;
};

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up at run time: older systems lack it.
SetThreadDescriptionFn set_thread_description() {
  static const SetThreadDescriptionFn fn = win32::system_function<SetThreadDescriptionFn>(
      GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  return fn;
}

DWORD WINAPI thread_main(LPVOID param) noexcept {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(param));
  run(*launch);
  return 0;
}

}  // namespace

void set_current_name(const std::string& name) noexcept {
  if (auto describe = set_thread_description(); describe != nullptr) {
    // Best effort: a thread short of memory goes unnamed.
    try {
      describe(GetCurrentThread(), win32::to_wide(name).c_str());
    } catch (...) {
    }
  }
}

Result<Native*> create(std::unique_ptr<Launch>& launch, std::size_t stack_size) {
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, stack_size, thread_main, launch.get(),
                          STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (h == nullptr) {
    const DWORD code = GetLastError();
    Error e = os_error("create thread " + launch->name, code);
    if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
        code == ERROR_MAX_THRDS_REACHED || code == ERROR_COMMITMENT_LIMIT) {
      e.kind = ErrorKind::WouldBlock;
    }
    return e;
  }
  launch.release();  // owned by the new thread now
  return new Native{h};
}

void join(Native* native) noexcept {
  WaitForSingleObject(native->handle, INFINITE);
  CloseHandle(native->handle);
  delete native;
}

void Release::operator()(Native* native) const noexcept {
  CloseHandle(native->handle);
  delete native;
}

}  // namespace thread_os

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

unsigned logical_processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

}  // namespace platform
