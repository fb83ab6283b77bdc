// File-system services on POSIX.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/posix/remove_tree.h"
#include "platform/posix/unique_fd.h"

namespace platform::fs {

using platform::posix::UniqueFd;

// Wraps POSIX file calls in Result values, so a failed call comes back as an error naming the
// operation and the path where there is one. Descriptors sit in a UniqueFd until they are
// released, either to an explicit close or to a FileWriter that then owns them. write_file and
// FileWriter share the same opening and writing helpers. executable_path and temp_directory lean
// on current_directory and join to turn a relative path into an absolute one. Transfer loops go on
// after a short count and retry on EINTR.
char separator() { return '/'; }

// Adds a slash only where one is missing: "/tmp" and "a" give "/tmp/a", "/" and "a" give "/a", and
// an empty base leaves the name as it is. An absolute name does not replace the base: "/a" and
// "/b" give "/a//b".
std::string join(std::string_view base, std::string_view name) {
  std::string path(base);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Works on the text alone: "a/b" gives "a", "a/b/" gives "a/b", and a bare "name" gives an empty
// string.
std::string parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The parent of "/name" is the root itself.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// stat follows links, so a link to a regular file counts as one. A missing path is an error, not
// false.
Result<bool> is_regular_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return last_os_error("read the metadata of " + path);
  return S_ISREG(info.st_mode);
}

Result<std::string> current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd ends the path with a NUL; cutting there drops the unused rest of the buffer.
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    if (errno != ERANGE) return last_os_error("get current directory");
    buffer.assign(buffer.size() * 2, '\0');
  }
}

Result<std::string> executable_path() {
  constexpr const char* kSelf = "/proc/self/exe";
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(kSelf, buffer.data(), buffer.size());
    if (n < 0) {
      // Saved at once, because the calls below may overwrite errno before it is tested and
      // reported.
      const int error = errno;
      // Without /proc (a root directory of its own) the path the program was
      // started by stands in, made absolute against the current directory,
      // which nothing has changed yet when the suite asks.
      const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
      if (error != ENOENT || started == nullptr || *started == '\0') {
        return os_error(std::string("read the link ") + kSelf, error);
      }
      if (is_absolute(started)) return std::string(started);
      auto cwd = current_directory();
      if (!cwd) return cwd.error();
      // Nothing is normalised: "./suite" started in "/work" becomes "/work/./suite".
      return join(cwd.value(), started);
    }
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      // readlink writes no terminating NUL, so the count is the only mark of where the path ends.
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.assign(buffer.size() * 2, '\0');
  }
}

// An empty TMPDIR counts as unset. The directory is not checked for existence.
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

// An existing directory is an error here (EEXIST), unlike in create_directories.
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
    // Searching from end + 1 steps over a leading slash. For "/a//b" the prefixes are "/a", then
    // "/a/" (skipped), then the whole path once find returns npos, which also ends the loop.
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;  // root or "//"
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat info {};
    // Checking only after mkdir has failed also accepts a directory that another process has just
    // made. The error returned below stays that of mkdir, not of stat.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return os_error("create directory " + prefix, error);
  }
  return {};
}

namespace {

// write may accept only part of the bytes, so the view shrinks by what was taken until it is
// empty.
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

// An existing file is emptied as soon as it is opened, so a write that fails later leaves it empty
// or partial, not with its old contents.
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

// Reads to the end with no size limit, and the open can block on a FIFO; read_regular_file guards
// against both.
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
    // With a limit of 70000 and full reads, the first asks for 65536 bytes and the second for
    // 4464, so out never passes the limit.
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

// A path that is not a regular file, or is too large, comes back as a status in a successful
// result; only failed system calls are errors.
Result<RegularFileRead> read_regular_file(const std::string& path, std::uint64_t max_size) {
  // O_NONBLOCK: opening a FIFO without a writer, or a device that waits for a
  // carrier, returns at once; O_NOCTTY: a terminal never becomes ours.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return last_os_error("open file " + path);
  struct stat info {};
  // Inspecting the open descriptor rather than the path ensures that the file checked is the file
  // read, even if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) return last_os_error("inspect file " + path);
  RegularFileRead result;
  if (!S_ISREG(info.st_mode)) {
    result.status = RegularFileRead::Status::NotRegular;
    return result;
  }
  // The sign is tested first because a negative size would become a huge number in the cast.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_size) {
    result.status = RegularFileRead::Status::TooLarge;
    return result;
  }
  // One byte past the limit tells a file that grew since fstat.
  const std::uint64_t limit = max_size == UINT64_MAX ? max_size : max_size + 1;
  // With max_size 10 the limit is 11, and an 11th byte means too large. At UINT64_MAX the addition
  // would wrap to 0 and nothing would be read.
  if (auto read = read_up_to(file.get(), limit, result.bytes, path); !read) return read.error();
  if (result.bytes.size() > max_size) {
    result.bytes = std::string();
    result.status = RegularFileRead::Status::TooLarge;
  }
  return result;
}

// lstat does not follow a final link, so a dangling link counts as present. ENOTDIR means a parent
// component is not a directory, so nothing can exist there.
Result<bool> look_up(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return last_os_error("look at " + path);
}

Result<std::vector<std::string>> list_directory(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return last_os_error("list directory " + path);
  return removal::entry_names(dir.get(), path);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its stale number.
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
  // Releasing passes ownership to the writer, whose destructor closes the descriptor.
  writer.handle_ = file.value().release();
  writer.path_ = path;
  return writer;
}

Result<void> FileWriter::write(std::string_view bytes) {
  // A writer that has been moved from holds -1 and fails here without a system call.
  if (handle_ == -1) return os_error("write file " + path_, EBADF);
  return write_all(static_cast<int>(handle_), bytes, path_);
}

// getrandom may return fewer bytes than asked, so the loop advances until the buffer is full.
// After an error the buffer may be partly filled and must not be used.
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
