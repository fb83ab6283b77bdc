// Starting a child process on Win32, shared by the launcher and the process
// helpers for tests. Private to platform/.
#ifndef PLATFORM_WIN32_SPAWN_H
#define PLATFORM_WIN32_SPAWN_H

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"

namespace platform::win32 {

// Held while inheritable handles exist for a child about to be created, so
// that no other child inherits them.
std::mutex& spawn_mutex();

// Creates the process with the given standard handles, which must be
// inheritable, and `flags` (CREATE_SUSPENDED, ...); it inherits those three
// handles and no other. The caller holds the spawn lock.
Result<PROCESS_INFORMATION> create_process(const std::string& program, std::wstring& command_line,
                                           const wchar_t* environment,
                                           const std::optional<std::wstring>& working_dir,
                                           HANDLE in, HANDLE out, HANDLE err, DWORD flags);

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_SPAWN_H
