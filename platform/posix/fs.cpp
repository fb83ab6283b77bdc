// File-system services on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/posix/unique_fd.h"

namespace platform::fs {

using posix::UniqueFd;

char separator() { return '/'; }

std::string join(std::string_view base, std::string_view name) {
  std::string path(base);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The parent of "/name" is the root itself.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<bool> is_regular_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return last_os_error("read the metadata of " + path);
  return S_ISREG(info.st_mode);
}

Result<std::string> current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    if (errno != ERANGE) return last_os_error("get current directory");
    buffer.assign(buffer.size() * 2, '\0');
  }
}

Result<std::string> temp_directory() {
  std::string base = "/tmp";
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    base = tmpdir;
  }
  if (is_absolute(base)) return base;
  auto cwd = current_directory();
  if (!cwd) return cwd.error();
  return join(cwd.value(), base);
}

Result<void> create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return last_os_error("create directory " + path);
  return {};
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return os_error("create directory (empty path)", ENOENT);
  // Walk down from the first component, creating what is missing; an entry
  // that already exists must be a directory (or a link to one).
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;  // root or "//"
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return os_error("create directory " + prefix, error);
  }
  return {};
}

namespace {

Result<void> write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_os_error("write file " + path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<UniqueFd> open_for_writing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_os_error("create file " + path);
  return UniqueFd(fd);
}

}  // namespace

Result<void> write_file(const std::string& path, std::string_view bytes) {
  auto file = open_for_writing(path);
  if (!file) return file.error();
  if (auto written = write_all(file.value().get(), bytes, path); !written) return written;
  // close reports delayed write errors (NFS, quotas): they count.
  if (::close(file.value().release()) != 0) return last_os_error("close file " + path);
  return {};
}

Result<std::string> read_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return last_os_error("open file " + path);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_os_error("read file " + path);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

namespace {

// Reads at most `limit` bytes (fewer at the end of the file) into `out`.
Result<void> read_up_to(int fd, std::uint64_t limit, std::string& out, const std::string& path) {
  char buffer[64 * 1024];
  while (out.size() < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit - out.size());
    const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(want));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_os_error("read file " + path);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace

Result<RegularFileRead> read_regular_file(const std::string& path, std::uint64_t max_size) {
  // O_NONBLOCK: opening a FIFO without a writer, or a device that waits for a
  // carrier, returns at once; O_NOCTTY: a terminal never becomes ours.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return last_os_error("open file " + path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return last_os_error("inspect file " + path);
  RegularFileRead result;
  if (!S_ISREG(info.st_mode)) {
    result.status = RegularFileRead::Status::NotRegular;
    return result;
  }
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_size) {
    result.status = RegularFileRead::Status::TooLarge;
    return result;
  }
  // One byte past the limit tells a file that grew since fstat.
  const std::uint64_t limit = max_size == UINT64_MAX ? max_size : max_size + 1;
  if (auto read = read_up_to(file.get(), limit, result.bytes, path); !read) return read.error();
  if (result.bytes.size() > max_size) {
    result.bytes = std::string();
    result.status = RegularFileRead::Status::TooLarge;
  }
  return result;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

namespace {

// The entry names of an open directory, read through a duplicate of `dir_fd`
// so the caller keeps its descriptor.
// Lists the open directory by the system call itself, into a buffer on the
// stack: a removal must still work when memory is short, and the library's
// directory stream takes a large block from the heap.
Result<std::vector<std::string>> names_in(int dir_fd, const std::string& path) {
  if (::lseek(dir_fd, 0, SEEK_SET) != 0) return last_os_error("list directory " + path);
  alignas(dirent64) char buffer[8192];
  std::vector<std::string> names;
  for (;;) {
    const ssize_t got = ::getdents64(dir_fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_os_error("list directory " + path);
    }
    if (got == 0) return names;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
  }
}

// One directory on the path from the root of a removal to where it is now:
// its name in its parent (the root: its path) and its identity.
struct Level {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

std::string level_path(const std::vector<Level>& levels) {
  std::string path = levels.front().name;
  for (std::size_t i = 1; i < levels.size(); ++i) path = join(path, levels[i].name);
  return path;
}

// Whether the open directory is the one `level` recorded.
bool is_level(int fd, const Level& level) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && info.st_dev == level.device && info.st_ino == level.inode;
}

// Opens the directory `name` in `at` without following a link, and records it.
Result<UniqueFd> enter(int at, const std::string& name, const std::string& path, Level& level) {
  UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return last_os_error("open directory " + path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_os_error("inspect " + path);
  level = Level{name, info.st_dev, info.st_ino};
  return fd;
}

// Opens the directory above the current one (levels.back()): through ".." when
// that is still the directory the walk came from, else by walking down again
// from the root, each step without following links and checked against what
// was recorded on the way down. A tree rearranged meanwhile is an error, never
// a walk outside it.
Result<UniqueFd> open_parent(int current, const std::vector<Level>& levels) {
  const std::size_t parent = levels.size() - 2;
  UniqueFd up(::openat(current, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (up.valid() && is_level(up.get(), levels[parent])) return up;
  up.reset(::open(levels.front().name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (std::size_t i = 0;; ++i) {
    const std::vector<Level> walked(levels.begin(), levels.begin() + static_cast<long>(i) + 1);
    if (!up.valid()) return last_os_error("open directory " + level_path(walked));
    if (!is_level(up.get(), levels[i])) {
      return os_error("open directory " + level_path(walked) + " (moved during removal)", ENOENT);
    }
    if (i == parent) return up;
    up.reset(::openat(up.get(), levels[i + 1].name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
}

// Removes every entry of the open directory at `path` that is not a
// directory (links included: unlinked, never followed) and returns the name of
// one subdirectory, if any is left.
Result<std::optional<std::string>> clear_files(int dir_fd, const std::string& path) {
  auto names = names_in(dir_fd, path);
  if (!names) return names.error();
  std::optional<std::string> subdirectory;
  for (std::string& name : names.value()) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone already
      return last_os_error("inspect " + join(path, name));
    }
    if (S_ISDIR(info.st_mode)) {
      if (!subdirectory) subdirectory = std::move(name);
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return last_os_error("remove file " + join(path, name));
    }
  }
  return subdirectory;
}

// Empties the tree below the open root directory, holding at most three
// descriptors whatever its depth: the walk keeps only the directory it is in
// and remembers the way back up by name and identity.
Result<void> empty_tree(UniqueFd current, std::vector<Level> levels) {
  for (;;) {
    const std::string path = level_path(levels);
    auto sub = clear_files(current.get(), path);
    if (!sub) return sub.error();
    if (sub.value()) {
      Level level;
      auto entered = enter(current.get(), *sub.value(), join(path, *sub.value()), level);
      if (!entered) return entered.error();
      current = std::move(entered).value();
      levels.push_back(std::move(level));
      continue;
    }
    if (levels.size() == 1) return {};
    auto parent = open_parent(current.get(), levels);
    if (!parent) return parent.error();
    current = std::move(parent).value();
    const std::string name = std::move(levels.back().name);
    levels.pop_back();
    if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      return last_os_error("remove directory " + path);
    }
  }
}

}  // namespace

Result<std::vector<std::string>> list_directory(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return last_os_error("list directory " + path);
  return names_in(dir.get(), path);
}

Result<void> remove_tree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return last_os_error("remove " + path);
  if (!S_ISDIR(info.st_mode)) {
    // A file or a link (even a link to a directory) is removed itself.
    if (::unlink(path.c_str()) != 0) return last_os_error("remove file " + path);
    return {};
  }
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return last_os_error("open directory " + path);
  Level root;
  if (::fstat(dir.get(), &info) != 0) return last_os_error("inspect " + path);
  root = Level{path, info.st_dev, info.st_ino};
  if (auto emptied = empty_tree(std::move(dir), {std::move(root)}); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0) return last_os_error("remove directory " + path);
  return {};
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

Result<FileWriter> FileWriter::create(const std::string& path) {
  auto file = open_for_writing(path);
  if (!file) return file.error();
  FileWriter writer;
  writer.handle_ = file.value().release();
  writer.path_ = path;
  return writer;
}

Result<void> FileWriter::write(std::string_view bytes) {
  if (handle_ == -1) return os_error("write file " + path_, EBADF);
  return write_all(static_cast<int>(handle_), bytes, path_);
}

Result<void> os_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_os_error("read the system random source");
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace platform::fs
