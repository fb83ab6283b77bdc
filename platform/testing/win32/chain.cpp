// Chains built with NtCreateFile, each level created relative to its parent's
// handle (a root directory in the object attributes).
#include "platform/testing/chain.h"

#include <windows.h>
#include <winternl.h>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform {

// Only `root` is opened by path. Each deeper level is a one-character name under its parent's
// handle, so no full path is ever built and depth is not bound by path length. Depth 0 still opens
// `root` but creates nothing.
Result<void> make_chain(const std::string& root, std::uint64_t depth) {
  win32::Handle dir(
      CreateFileW(win32::to_wide_path(root).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir.valid()) return last_os_error("open " + root);
  wchar_t name_text[] = L"d";
  UNICODE_STRING name;
  name.Buffer = name_text;
  // Length counts bytes without the terminator (2 for one wchar_t), while MaximumLength covers the
  // whole array (4).
  name.Length = sizeof(wchar_t);
  name.MaximumLength = sizeof name_text;
  for (std::uint64_t level = 1; level <= depth; ++level) {
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, dir.get(), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE below = nullptr;
    // FILE_CREATE makes an existing "d" an error rather than reusing it.
    // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in the access mask.
    const NTSTATUS status = NtCreateFile(
        &below, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, &object, &io, nullptr,
        FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
      return os_error(chain_detail::at_level("create a directory", level),
                      static_cast<std::int64_t>(RtlNtStatusToDosError(status)));
    }
    // The directory just made becomes the parent for the next level.
    dir = win32::Handle(below);
  }
  return {};
}

}  // namespace platform
