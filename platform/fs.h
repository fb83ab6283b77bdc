// File-system services. Paths are UTF-8 text in the platform's native form.
#ifndef PLATFORM_FS_H
#define PLATFORM_FS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::fs {

// '/' on POSIX, '\\' on Windows.
char separator();

// `base` and `name` joined with one separator (none added when base already
// ends with one, or is empty).
std::string join(std::string_view base, std::string_view name);

// The parent directory of `path` (text before the last separator), empty if none.
std::string parent(std::string_view path);

// Whether `path` is absolute on this platform.
bool is_absolute(std::string_view path);

// Whether `path` names a regular file, links followed: false for a directory,
// FIFO, socket or device; an error when its metadata cannot be read
// (ErrorKind::NotFound when nothing is there).
Result<bool> is_regular_file(const std::string& path);

// The process's current directory.
Result<std::string> current_directory();

// The absolute path of the executable file this process runs: on Linux the
// target of /proc/self/exe (without /proc, the path the program was started
// by, made absolute against the current directory), on Windows the module
// file name of the process.
Result<std::string> executable_path();

// The temporary-files directory for the current user, made absolute against the
// current directory. POSIX: TMPDIR when set and non-empty, else /tmp. Windows:
// GetTempPath2W where the system has it, else GetTempPathW.
Result<std::string> temp_directory();

// Creates exactly one directory; an existing entry of that name gives
// ErrorKind::AlreadyExists.
Result<void> create_directory(const std::string& path);

// Creates a directory with every missing parent; an existing directory is fine.
Result<void> create_directories(const std::string& path);

// Creates or truncates `path` and writes all of `bytes`.
Result<void> write_file(const std::string& path, std::string_view bytes);

// Reads the whole file.
Result<std::string> read_file(const std::string& path);

// What read_regular_file found at a path that could be opened.
struct RegularFileRead {
  enum class Status {
    Read,        // `bytes` holds the whole file
    NotRegular,  // a directory, FIFO, socket, device or pipe: nothing was read
    TooLarge,    // more than the allowed size: nothing is kept
  };
  Status status = Status::Read;
  std::string bytes;
};

// Reads `path` whole when it is a regular file of at most `max_size` bytes.
// The open never blocks (a FIFO without a writer, a device that waits) and the
// kind and size are checked on the opened file itself, before any byte is
// read. A path that cannot be opened is an error (ErrorKind::NotFound when
// nothing is there).
Result<RegularFileRead> read_regular_file(const std::string& path, std::uint64_t max_size);

// Whether anything is at `path` (any kind of entry, links not followed):
// false when nothing is (the entry or a directory on the way is missing); an
// error "look at PATH" when the system would not say (a refusal such as
// EACCES, EPERM or ERROR_ACCESS_DENIED, or any other failure).
// Where the answer may go without the error, a caller picks what an error
// means by the name it calls:
Result<bool> look_up(const std::string& path);
// True only when the system shows an entry at `path`: an error counts as
// "nothing there" (use it to find something worth reading or running).
bool known_to_exist(const std::string& path);
// False only when the system says nothing is at `path`: an error counts as
// "something may be there" (use it to check that something is gone).
bool may_exist(const std::string& path);

// The names of the entries directly inside `path` (no "." or ".."), in the order
// the system lists them. Entries that cannot be read are left out.
Result<std::vector<std::string>> list_directory(const std::string& path);

// Removes `path` and everything below it. Symbolic links, junctions and other
// reparse points are removed themselves; what they point to is never entered
// or touched. A directory on which another file system is mounted (a bind
// mount of the same one included) is never entered: it is left in place, the
// rest of the tree is removed, and the result is the error
// mount_point_left() makes (ErrorKind::MountPointLeft). A directory inside
// the tree whose permissions refuse the removal gets its owner's rights back,
// and the step is tried once more. Needs a few descriptors or handles
// whatever the depth (none is held per level), and time in proportion to the
// entries. Otherwise stops at the first error, which names the path.
Result<void> remove_tree(const std::string& path);

// The last resort of a removal that failed for want of descriptors or
// memory: the same walk by paths alone, with one descriptor at a time and
// nothing allocated. Paths longer than the system allows stay, as does
// whatever it cannot remove; it never enters a link or a mount point.
// Returns whether nothing is left at `path`.
bool remove_tree_sparingly(const std::string& path) noexcept;

// What a removal walk knows of one entry, asked of the entry itself (a link
// is never followed to find it out).
struct EntryFacts {
  bool directory = false;
  bool link = false;         // symbolic link, junction or other reparse point
  bool mount_point = false;  // another file system is mounted on it
};

// What the walk does with an entry.
enum class RemovalStep {
  RemoveEntry,   // a file, or a link of any kind: removed itself
  Enter,         // a directory of the tree: emptied, then removed
  LeaveInPlace,  // a mount point: neither entered nor removed
};

RemovalStep removal_step(const EntryFacts& entry);

// Whether a step refused with `kind` is tried once more after the owner's
// rights on the directory (or the entry's read-only attribute) are restored.
bool retry_after_restoring_rights(ErrorKind kind);

// Whether a removal step failed because another process holds the entry
// open for a moment (Windows: a sharing or lock violation, or access denied
// on a file being deleted); such a step is worth retrying. Never on POSIX,
// where an open file does not stop its removal.
bool is_held(const Error& error);

// The result of a removal that left a mount point (ErrorKind::MountPointLeft):
// the operation is the mount point's path, the message says it was left in
// place (and how many more were, when `others` is not 0).
Error mount_point_left(std::string mount_point, std::size_t others);

// A file opened for writing from the start (created or truncated), written
// piece by piece; closed when destroyed.
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  static Result<FileWriter> create(const std::string& path);
  // Writes all of `bytes`.
  Result<void> write(std::string_view bytes);

 private:
  std::intptr_t handle_ = -1;  // file descriptor or HANDLE
  std::string path_;
};

// Fills `out` from the operating system's random source (getrandom; ProcessPrng
// where Windows has it, else BCryptGenRandom).
Result<void> os_random(void* out, std::size_t size);

}  // namespace platform::fs

#endif  // PLATFORM_FS_H
