// The Win32 half of the process helpers for tests: CreateProcessW under the
// launcher's spawn lock, and a look at the process's exit code.
#include <windows.h>

#include <mutex>
#include <optional>

#include "platform/process_os.h"
#include "platform/testing/process_helpers.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment_block.h"
#include "platform/win32/handle.h"
#include "platform/win32/spawn.h"

namespace platform {

using win32::Handle;

// The command line and environment are built before the lock is taken, so a request refused there
// never holds up other spawns.
Result<std::uint32_t> spawn_detached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     bool inherit_std_streams) {
  const std::string operation = "start " + program;
  auto command_line = win32::build_command_line(program, args);
  if (!command_line) {
    return process_os::invalid_request(operation, "an argument cannot be passed on a command line");
  }
  wchar_t* current = GetEnvironmentStringsW();
  if (current == nullptr) return last_os_error("read the environment");
  auto environment = win32::build_environment_block(current, {});
  // Freed before the result is checked, so a refused environment releases the system's block too.
  FreeEnvironmentStringsW(current);
  if (!environment) return process_os::invalid_request(operation, "invalid environment");

  // Declared ahead of the handles below and so destroyed after them: on every return the
  // inheritable copies are gone before another holder of this lock can start a process that would
  // inherit them.
  std::lock_guard lock(win32::spawn_mutex());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Inheritable copies of the streams handed over, made and closed under the
  // lock. A missing stream, or one not wanted, is the null device.
  Handle null_device;
  Handle copies[3];
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE chosen[3];
  for (int i = 0; i < 3; ++i) {
    HANDLE source = inherit_std_streams ? GetStdHandle(ids[i]) : nullptr;
    HANDLE copy = nullptr;
    // GetStdHandle gives null for an absent stream and INVALID_HANDLE_VALUE on failure. Both, like
    // a failed duplication, fall through to the null device.
    if (source != nullptr && source != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      copies[i] = Handle(copy);
      chosen[i] = copy;
      continue;
    }
    // Opened at most once and shared by the streams that need it, hence both read and write
    // access: it may stand for input as well as output.
    if (!null_device.valid()) {
      null_device = Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!null_device.valid()) return last_os_error("open the null device");
    }
    chosen[i] = null_device.get();
  }
  auto pi = win32::create_process(program, command_line.value(), environment.value().c_str(),
                                  std::nullopt, chosen[0], chosen[1], chosen[2], 0);
  if (!pi.ok()) return pi.error();
  // Closing these handles does not end the process. With none kept, the system may reuse the
  // returned id once the process has ended.
  CloseHandle(pi.value().hThread);
  CloseHandle(pi.value().hProcess);
  return static_cast<std::uint32_t>(pi.value().dwProcessId);
}

bool process_running(std::uint32_t pid) {
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) {
    // It exists, but is not ours to open.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD code = 0;
  // STILL_ACTIVE (259) is also a possible exit code, so it cannot prove that the process runs. One
  // that ended with 259 gets past this line, but its handle is signalled, so the zero-length wait
  // below does not time out and the answer is false.
  if (GetExitCodeProcess(h.get(), &code) && code != STILL_ACTIVE) return false;
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace platform
