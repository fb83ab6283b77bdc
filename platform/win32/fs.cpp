// File-system services on the wide Win32 API. Paths arrive as UTF-8 and are
// converted to UTF-16 at the call.
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/fs_entry.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"

namespace platform::fs {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_wsep(wchar_t c) { return c == L'\\' || c == L'/'; }

constexpr DWORD kMaxChunk = 1u << 30;

using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// GetTempPath2W where the system has it (it gives SYSTEM processes a private
// directory); looked up at run time because older systems lack it.
GetTempPath2WFn get_temp_path2() {
  static const GetTempPath2WFn fn =
      win32::system_function<GetTempPath2WFn>(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W");
  return fn;
}

// ProcessPrng from bcryptprimitives.dll (loaded from the system directory
// only), where the system has it.
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = win32::system_function<ProcessPrngFn>(
      LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32),
      "ProcessPrng");
  return fn;
}

// The removal walk goes by handles: each entry is opened relative to its
// directory's handle (NtCreateFile with a root directory), so no path is
// rebuilt per level, and no path length limits the depth. An entry is removed
// by marking its handle for deletion; it goes when the handle closes.

// Opens without following a link, sharing everything, for deletion.
constexpr ULONG kOpenOptions =
    FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
constexpr ACCESS_MASK kEntryAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK kDirectoryAccess = kEntryAccess | FILE_LIST_DIRECTORY;
// What a FILE_BASIC_INFO may set; 0 there would mean "unchanged".
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
constexpr DWORD kListingBufferSize = 64 * 1024;

// Opens `name` in the directory `at`; a directory when `directory`, for
// listing too. On failure the Win32 code is in `code`.
win32::Handle open_at(HANDLE at, std::wstring_view name, bool directory, DWORD& code) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, at, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, directory ? kDirectoryAccess : kEntryAccess, &object, &io, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                   kOpenOptions | (directory ? FILE_DIRECTORY_FILE : 0), nullptr, 0);
  if (status < 0) {
    code = RtlNtStatusToDosError(status);
    return win32::Handle();
  }
  return win32::Handle(handle);
}

// Marks the open entry for deletion, its read-only attribute cleared if that
// is what refuses it. On failure the Win32 code is in `code`.
bool mark_deleted(HANDLE handle, DWORD attrs, DWORD& code) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  const auto mark = [&] {
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
  };
  if (mark()) return true;
  code = GetLastError();
  if (retry_after_restoring_rights(error_kind_of(code)) && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};
    const DWORD kept = attrs & kSettableAttributes;
    basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) && mark()) {
      return true;
    }
    code = GetLastError();
  }
  return false;
}

// One entry of a directory: its name and the attributes of the entry itself.
struct Entry {
  std::wstring name;
  DWORD attrs = 0;
};

// The entries of the open directory (no "." or ".."), read in full before
// anything in it is removed. On failure the Win32 code is in `code`.
bool list_open_directory(HANDLE dir, std::vector<char>& buffer, std::vector<Entry>& entries,
                         DWORD& code) {
  entries.clear();
  buffer.resize(kListingBufferSize);
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      code = GetLastError();
      return code == ERROR_NO_MORE_FILES;
    }
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      // The attributes come from the directory entry itself: a link is seen
      // as a link and is not followed.
      if (name != L"." && name != L"..")
        entries.push_back(Entry{std::wstring(name), info->FileAttributes});
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

// One directory on the walk's way down: its handle, its name in its parent,
// its attributes, and the entries still to remove.
struct Level {
  win32::Handle dir;
  std::wstring name;
  DWORD attrs = 0;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// The path of `name` (none: of the deepest level) for a message.
std::string path_in(const std::string& root, const std::vector<Level>& levels,
                    const std::wstring* name) {
  std::string path = root;
  for (std::size_t i = 1; i < levels.size(); ++i) path = join(path, win32::to_utf8(levels[i].name));
  if (name != nullptr) path = join(path, win32::to_utf8(*name));
  return path;
}

// Empties and removes the directory open as `root` (with `attrs`), level by
// level on a stack of its own, so no depth is too deep for the thread's
// stack.
Result<void> remove_directory_walk(const std::string& root_path, win32::Handle root, DWORD attrs) {
  std::vector<char> buffer;
  std::vector<Level> levels;
  DWORD code = ERROR_SUCCESS;
  levels.push_back(Level{std::move(root), std::wstring(), attrs, {}, 0});
  if (!list_open_directory(levels.back().dir.get(), buffer, levels.back().entries, code)) {
    return os_error("list directory " + root_path, code);
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      // Empty now: removed when its handle closes, before its parent's turn.
      if (!mark_deleted(level.dir.get(), level.attrs, code)) {
        return os_error("remove directory " + path_in(root_path, levels, nullptr), code);
      }
      levels.pop_back();
      continue;
    }
    Entry& entry = level.entries[level.next++];
    const RemovalStep step = removal_step(entry_facts(entry.attrs));
    if (step == RemovalStep::LeaveInPlace)
      return mount_point_left(path_in(root_path, levels, &entry.name), 0);
    const bool enter = step == RemovalStep::Enter;
    win32::Handle opened = open_at(level.dir.get(), entry.name, enter, code);
    if (!opened.valid()) {
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) continue;  // gone already
      return os_error("open " + path_in(root_path, levels, &entry.name), code);
    }
    if (!enter) {
      // A file, or a link of any kind (a directory symlink or junction is
      // removed as a directory entry, never entered).
      if (!mark_deleted(opened.get(), entry.attrs, code)) {
        const bool dir_entry = (entry.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return os_error((dir_entry ? "remove directory " : "remove file ") +
                            path_in(root_path, levels, &entry.name),
                        code);
      }
      continue;
    }
    Level below{std::move(opened), std::move(entry.name), entry.attrs, {}, 0};
    if (!list_open_directory(below.dir.get(), buffer, below.entries, code)) {
      return os_error("list directory " + path_in(root_path, levels, &below.name), code);
    }
    levels.push_back(std::move(below));  // `level` is not used past here
  }
  return {};
}

}  // namespace

EntryFacts entry_facts(DWORD attributes) {
  EntryFacts facts;
  facts.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return facts;
}

bool is_held(const Error& error) {
  // A file another process has open without sharing delete access, or one
  // already marked for deletion whose last handle is not yet closed.
  return error.code == ERROR_SHARING_VIOLATION || error.code == ERROR_LOCK_VIOLATION ||
         error.code == ERROR_ACCESS_DENIED;
}

char separator() { return '\\'; }

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && !is_sep(out.back())) out += '\\';
  out += name;
  return out;
}

std::string parent(std::string_view path) {
  const auto pos = path.find_last_of("\\/");
  if (pos == std::string_view::npos) return {};
  return std::string(path.substr(0, pos));
}

bool is_absolute(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && is_sep(path[2])) {
    const char d = path[0];
    return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
  }
  // UNC (\\server\share) and device paths (\\?\, \\.\).
  return path.size() >= 2 && is_sep(path[0]) && is_sep(path[1]);
}

Result<bool> is_regular_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::to_wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return last_os_error("read the metadata of " + path);
  }
  // Any entry but a directory (or a device) is a file; a file symbolic link
  // counts as what it points to, as a program started through it would.
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

Result<std::string> current_directory() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return last_os_error("get current directory");
    if (n < buf.size()) {
      buf.resize(n);
      return win32::to_utf8(buf);
    }
    buf.resize(n);
  }
}

Result<std::string> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buf.size());
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return last_os_error("get the module file name of the process");
    // A name that fills the buffer was cut short.
    if (n < size) {
      buf.resize(n);
      return win32::to_utf8(buf);
    }
    // No path is longer than 32,767 characters.
    if (size > 32767) {
      return os_error("get the module file name of the process", ERROR_INSUFFICIENT_BUFFER);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> temp_directory() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  const GetTempPath2WFn path2 = get_temp_path2();
  for (;;) {
    const DWORD size = static_cast<DWORD>(buf.size());
    const DWORD n = path2 != nullptr ? path2(size, buf.data()) : GetTempPathW(size, buf.data());
    if (n == 0) return last_os_error("get temporary directory");
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);
  }
  std::string dir = win32::to_utf8(buf);
  if (is_absolute(dir)) return dir;
  auto cwd = current_directory();
  if (!cwd) return cwd.error();
  return join(cwd.value(), dir);
}

Result<void> create_directory(const std::string& path) {
  if (!CreateDirectoryW(win32::to_wide_path(path).c_str(), nullptr)) {
    return last_os_error("create directory " + path);
  }
  return {};
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return os_error("create directory (empty path)", ERROR_PATH_NOT_FOUND);
  const std::wstring wpath = win32::to_wide_path(path);
  if (CreateDirectoryW(wpath.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return os_error("create directory " + path, code);
  }
  if (code != ERROR_PATH_NOT_FOUND) return os_error("create directory " + path, code);
  std::string up = parent(path);
  while (!up.empty() && is_sep(up.back())) up.pop_back();
  if (up.empty() || up == path || (up.size() == 2 && up[1] == ':')) {
    return os_error("create directory " + path, code);
  }
  if (auto made = create_directories(up); !made) return made;
  if (CreateDirectoryW(wpath.c_str(), nullptr)) return {};
  code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  }
  return os_error("create directory " + path, code);
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  win32::Handle h(CreateFileW(win32::to_wide_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_os_error("create " + path);
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h.get(), bytes.data(), chunk, &written, nullptr)) {
      return last_os_error("write " + path);
    }
    if (written == 0) return os_error("write " + path, ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  if (!h.reset()) return last_os_error("close " + path);
  return {};
}

Result<std::string> read_file(const std::string& path) {
  win32::Handle h(CreateFileW(win32::to_wide_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_os_error("open " + path);
  std::string out;
  LARGE_INTEGER size;
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return last_os_error("read " + path);
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

Result<RegularFileRead> read_regular_file(const std::string& path, std::uint64_t max_size) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory open too, so that it is told
  // apart below instead of failing with "access denied".
  win32::Handle h(CreateFileW(win32::to_wide_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
  if (!h.valid()) return last_os_error("open " + path);
  RegularFileRead result;
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(h.get());
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
    return last_os_error("inspect " + path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (type == FILE_TYPE_DISK && !GetFileInformationByHandle(h.get(), &info)) {
    return last_os_error("inspect " + path);
  }
  if (type != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.status = RegularFileRead::Status::NotRegular;
    return result;
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_size) {
    result.status = RegularFileRead::Status::TooLarge;
    return result;
  }
  // One byte past the limit tells a file that grew since it was inspected.
  const std::uint64_t limit = max_size == UINT64_MAX ? max_size : max_size + 1;
  char buf[65536];
  while (result.bytes.size() < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, limit - result.bytes.size());
    DWORD got = 0;
    if (!ReadFile(h.get(), buf, static_cast<DWORD>(want), &got, nullptr)) {
      return last_os_error("read " + path);
    }
    if (got == 0) break;
    result.bytes.append(buf, got);
  }
  if (result.bytes.size() > max_size) {
    result.bytes = std::string();
    result.status = RegularFileRead::Status::TooLarge;
  }
  return result;
}

Result<bool> look_up(const std::string& path) {
  if (GetFileAttributesW(win32::to_wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  return os_error("look at " + path, code);
}

Result<std::vector<std::string>> list_directory(const std::string& path) {
  std::wstring pattern = win32::to_wide_path(path);
  if (!pattern.empty() && !is_wsep(pattern.back())) pattern += L'\\';
  pattern += L'*';
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;  // a root with no entries
    return last_os_error("list directory " + path);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(win32::to_utf8(name));
  } while (FindNextFileW(find, &data));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return os_error("list directory " + path, code);
  return names;
}

Result<void> remove_tree(const std::string& path) {
  const std::wstring wpath = win32::to_wide_path(path);
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return last_os_error("remove " + path);
  const bool enter = removal_step(entry_facts(attrs)) == RemovalStep::Enter;
  win32::Handle root(
      CreateFileW(wpath.c_str(), enter ? kDirectoryAccess : kEntryAccess,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!root.valid()) return last_os_error("open " + path);
  if (enter) return remove_directory_walk(path, std::move(root), attrs);
  DWORD code = ERROR_SUCCESS;
  if (mark_deleted(root.get(), attrs, code)) return {};
  return os_error(
      ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "remove directory " : "remove file ") + path,
      code);
}

namespace {

// remove_tree_sparingly's path: the walk's directory, grown and cut in place,
// with room for "\*" at its end.
struct SparingPath {
  static constexpr std::size_t kCapacity = 32767;
  wchar_t text[kCapacity + 1];
  std::size_t length = 0;
  std::size_t root_length = 0;

  bool append(const wchar_t* name) {
    const std::size_t size = wcslen(name);
    if (length + 1 + size + 2 >= kCapacity) return false;
    text[length++] = L'\\';
    wmemcpy(text + length, name, size + 1);
    length += size;
    return true;
  }
  void cut() {
    while (length > root_length && text[length - 1] != L'\\') --length;
    if (length > root_length) --length;
    text[length] = L'\0';
  }
};

// Removes the entry `name` of the directory in `path`, a file or a link, its
// read-only attribute cleared if that is what refuses it.
bool remove_sparing_entry(SparingPath& path, const WIN32_FIND_DATAW& data) {
  if (!path.append(data.cFileName)) return false;
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const auto remove = [&] {
    return directory ? RemoveDirectoryW(path.text) : DeleteFileW(path.text);
  };
  bool removed = remove() != FALSE;
  if (!removed && retry_after_restoring_rights(error_kind_of(GetLastError())) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(path.text,
                         data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    removed = remove() != FALSE;
  }
  if (!removed && GetLastError() == ERROR_FILE_NOT_FOUND) removed = true;
  path.cut();
  return removed;
}

}  // namespace

bool remove_tree_sparingly(const std::string& utf8_path) noexcept {
  // 64 KiB on the stack, well within a thread's reserve: nothing allocated.
  SparingPath path;
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path.data(),
                                       static_cast<int>(utf8_path.size()), path.text,
                                       static_cast<int>(SparingPath::kCapacity - 8));
  if (size <= 0) return false;
  std::size_t start = 0;
  const bool drive_absolute = size >= 3 && path.text[1] == L':' && is_wsep(path.text[2]);
  if (drive_absolute) {
    // The long form, so that deep paths are not cut at MAX_PATH.
    wmemmove(path.text + 4, path.text, static_cast<std::size_t>(size));
    wmemcpy(path.text, L"\\\\?\\", 4);
    start = 4;
  }
  path.length = start + static_cast<std::size_t>(size);
  for (std::size_t i = start; i < path.length; ++i) {
    if (path.text[i] == L'/') path.text[i] = L'\\';
  }
  while (path.length > start + 3 && path.text[path.length - 1] == L'\\') --path.length;
  path.text[path.length] = L'\0';
  path.root_length = path.length;
  const DWORD root_attributes = GetFileAttributesW(path.text);
  if (root_attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  WIN32_FIND_DATAW data;
  data.dwFileAttributes = root_attributes;
  if (removal_step(entry_facts(root_attributes)) != RemovalStep::Enter) {
    // A file or a link: removed itself.
    return ((root_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.text)
                                                              : DeleteFileW(path.text)) != FALSE;
  }
  int passes_left = 64;
  for (;;) {
    wmemcpy(path.text + path.length, L"\\*", 3);
    HANDLE find =
        FindFirstFileExW(path.text, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    path.text[path.length] = L'\0';
    bool descended = false;
    if (find != INVALID_HANDLE_VALUE) {
      bool removed_all = true;
      do {
        const wchar_t* name = data.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
        if (removal_step(entry_facts(data.dwFileAttributes)) == RemovalStep::Enter) {
          if (!path.append(name))
            removed_all = false;
          else
            descended = true;
          break;
        }
        if (!remove_sparing_entry(path, data)) removed_all = false;
      } while (FindNextFileW(find, &data));
      FindClose(find);
      if (!removed_all) return false;
    }
    if (descended) continue;
    if (!RemoveDirectoryW(path.text)) {
      const DWORD code = GetLastError();
      if (code == ERROR_DIR_NOT_EMPTY && --passes_left > 0) continue;
      if (code != ERROR_FILE_NOT_FOUND) return false;
    }
    if (path.length == path.root_length) return true;
    path.cut();
  }
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<FileWriter> FileWriter::create(const std::string& path) {
  HANDLE h = CreateFileW(win32::to_wide_path(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_os_error("create " + path);
  FileWriter w;
  w.handle_ = reinterpret_cast<std::intptr_t>(h);
  w.path_ = path;
  return w;
}

Result<void> FileWriter::write(std::string_view bytes) {
  if (handle_ == -1) return os_error("write " + path_, ERROR_INVALID_HANDLE);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr))
      return last_os_error("write " + path_);
    if (written == 0) return os_error("write " + path_, ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> os_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  if (const ProcessPrngFn prng = process_prng(); prng != nullptr) {
    // Documented never to fail.
    prng(p, size);
    return {};
  }
  while (size > 0) {
    const ULONG chunk = size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(size);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return os_error("read the system random source",
                      static_cast<std::int64_t>(RtlNtStatusToDosError(status)));
    }
    p += chunk;
    size -= chunk;
  }
  return {};
}

}  // namespace platform::fs
