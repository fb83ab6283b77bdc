// Removal of a tree on POSIX: the walk by descriptors that remove_tree takes,
// and the walk by paths alone that remove_tree_sparingly takes when
// descriptors or memory are short.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/posix/remove_tree.h"
#include "platform/posix/unique_fd.h"

namespace platform::fs {

using platform::posix::UniqueFd;

// Lists the open directory by the system call itself, into a buffer on the
// stack: a removal must still work when memory is short, and the library's
// directory stream takes a large block from the heap.
Result<std::vector<std::string>> removal::entry_names(int dir_fd, const std::string& path) {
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

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using removal::MountCheck;

// Restores the owner's rights on the directory open as `fd`. Only a directory
// inside the tree being removed is ever passed here.
bool restore_owner_rights(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU) == 0;
}

// The same for the entry `name` of the directory `at`; never follows a link.
bool restore_owner_rights_at(int at, const char* name) {
  struct stat info {};
  return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
         ::fchmodat(at, name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
}

// What the entry's own metadata says (a link is not followed).
EntryFacts facts_of(const struct stat& info) {
  return EntryFacts{S_ISDIR(info.st_mode), S_ISLNK(info.st_mode), false};
}

bool refused(int error) { return retry_after_restoring_rights(error_kind_of(error)); }

// Runs `step` (true on success, errno set on failure); refused for want of
// permission, runs `restore` and, when that restored the rights, `step` once
// more. On failure errno is the step's own.
template <typename Step, typename Restore>
bool with_rights_restored(Step step, Restore restore) {
  if (step()) return true;
  const int error = errno;
  if (refused(error) && restore()) return step();
  errno = error;
  return false;
}

// `name` added to `path` with one separator, in place.
void append_name(std::string& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

// The mount id from /proc/self/fdinfo/FD ("mnt_id:" line); 0 when unknown.
// Reads into a buffer on the stack: it may serve a removal short of memory.
std::uint64_t fdinfo_mount_id(int fd) {
  char name[48] = "/proc/self/fdinfo/";
  const auto end = std::to_chars(name + 18, name + sizeof name - 1, fd).ptr;
  *end = '\0';
  const int info = ::open(name, O_RDONLY | O_CLOEXEC);
  if (info < 0) return 0;
  char text[512];
  ssize_t got;
  do {
    got = ::read(info, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  ::close(info);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* line = std::strstr(text, "mnt_id:");
  if (line == nullptr) return 0;
  line += 7;
  while (*line == ' ' || *line == '\t') ++line;
  std::uint64_t id = 0;
  std::from_chars(line, text + got, id);
  return id;
}

// Where the open directory `fd` lies: its mount (by the walk's check) and its
// identity. `check` moves on to a later way when the system lacks the one it
// names.
struct Place {
  std::uint64_t mount = 0;  // mount id, or the device number under Device
  dev_t device = 0;
  ino_t inode = 0;
};

// statx of `path` in `at`, or what stat knows where the kernel has no statx
// (before Linux 4.11): then no mount id.
bool statx_or_stat(int at, const char* path, int flags, struct statx& info) {
  if (::statx(at, path, flags, STATX_INO | STATX_MNT_ID, &info) == 0) return true;
  if (errno != ENOSYS) return false;
  struct stat plain {};
  if (::fstatat(at, path, &plain, flags) != 0) return false;
  info = {};
  info.stx_dev_major = major(plain.st_dev);
  info.stx_dev_minor = minor(plain.st_dev);
  info.stx_ino = plain.st_ino;
  return true;
}

bool place_of(int fd, MountCheck& check, Place& place) {
  struct statx info {};
  if (!statx_or_stat(fd, "", AT_EMPTY_PATH, info)) return false;
  place.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  place.inode = info.stx_ino;
  if (check == MountCheck::Resolve || check == MountCheck::MountId) {
    if ((info.stx_mask & STATX_MNT_ID) != 0) {
      place.mount = info.stx_mnt_id;
      return true;
    }
    check = MountCheck::FdInfo;
  }
  if (check == MountCheck::FdInfo) {
    place.mount = fdinfo_mount_id(fd);
    if (place.mount != 0) return true;
    check = MountCheck::Device;
  }
  place.mount = place.device;
  return true;
}

// Where the root of a removal lies against the directory above it.
enum class RootMount {
  Same,
  Other,      // the root is a mount point
  Unreadable  // the directory above cannot be inspected (errno tells why)
};

RootMount root_mount_of(bool other) noexcept { return other ? RootMount::Other : RootMount::Same; }

// Whether the root of a removal, open at `root`, is a mount point: whether it
// lies on another mount than the directory `above` it. Allocation-free, for
// remove_tree_sparingly too.
RootMount on_other_mount(const char* above, const Place& root, MountCheck check) noexcept {
  struct statx info {};
  if (!statx_or_stat(AT_FDCWD, above, 0, info)) return RootMount::Unreadable;
  if (check == MountCheck::Device || (info.stx_mask & STATX_MNT_ID) == 0) {
    return root_mount_of(makedev(info.stx_dev_major, info.stx_dev_minor) != root.device);
  }
  if (check == MountCheck::FdInfo) {
    // Ids from fdinfo are only comparable with one another.
    UniqueFd fd(::open(above, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return RootMount::Unreadable;
    return root_mount_of(fdinfo_mount_id(fd.get()) != root.mount);
  }
  return root_mount_of(info.stx_mnt_id != root.mount);
}

// What opening a subdirectory of the walk came to.
enum class Opened { Directory, MountPoint, Failed };

// Opens the directory `name` in `at` (which lies on `mount`) without following
// a link and without crossing into another mount. On Failed, errno tells why.
Opened open_subdirectory(int at, const char* name, std::uint64_t mount, MountCheck& check,
                         UniqueFd& out, Place& place) {
  if (check == MountCheck::Resolve) {
    open_how how{};
    how.flags = kDirectoryFlags;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, at, name, &how, sizeof how);
    if (fd >= 0) {
      out.reset(static_cast<int>(fd));
      if (!place_of(out.get(), check, place)) return Opened::Failed;
      return Opened::Directory;
    }
    if (errno == EXDEV) return Opened::MountPoint;
    // A kernel without openat2 (or a sandbox that filters it): the mount id
    // of what was opened serves from here on.
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) {
      return Opened::Failed;
    }
    check = MountCheck::MountId;
  }
  out.reset(::openat(at, name, kDirectoryFlags));
  if (!out.valid() || !place_of(out.get(), check, place)) return Opened::Failed;
  if (place.mount != mount) {
    out.reset();
    return Opened::MountPoint;
  }
  return Opened::Directory;
}

// One directory on the way from the root of a removal to where it is now.
struct Level {
  std::string name;               // in its parent
  std::size_t parent_length = 0;  // of the walk's path, up to its parent
  Place place;
  std::vector<std::string> subdirectories;  // found here, not yet removed
  bool rights_restored = false;
  bool holds_mount_point = false;  // cannot be removed: a mount point stays below
};

// The walk over one tree. Each level is entered from its parent's descriptor
// and left through "..", checked against what was recorded on the way down;
// the path is kept for messages alone, grown and cut one name at a time. At
// most two descriptors are open at once, whatever the depth.
class Walk {
 public:
  Walk(std::string path, MountCheck check) : path_(std::move(path)), check_(check) {}

  Result<void> run() {
    // The root is entered by its path: the links on the way to it are the
    // caller's to choose. Whether it is a mount point itself is asked of its
    // parent.
    Place root;
    if (auto opened = open_root(root); !opened) return opened;
    if (!current_.valid()) return mount_point_left(path_, 0);  // the root is one
    levels_.push_back(Level{{}, 0, root, {}, false, false});
    if (auto listed = clear_current(); !listed) return listed;
    for (;;) {
      Level& level = levels_.back();
      if (!level.subdirectories.empty()) {
        std::string name = std::move(level.subdirectories.back());
        level.subdirectories.pop_back();
        if (auto entered = enter(std::move(name)); !entered) return entered;
        continue;
      }
      if (levels_.size() == 1) break;
      if (auto left = leave(); !left) return left;
    }
    current_.reset();
    if (levels_.front().holds_mount_point) return left_in_place();
    if (::rmdir(path_.c_str()) != 0) return last_os_error("remove directory " + path_);
    return {};
  }

 private:
  Result<void> open_root(Place& root) {
    const std::string above = parent(path_);
    const std::string_view name =
        std::string_view(path_).substr(above.empty() ? 0 : path_.rfind('/') + 1);
    const auto open = [&] {
      current_.reset(::open(path_.c_str(), kDirectoryFlags));
      return current_.valid();
    };
    const auto restore = [&] {
      UniqueFd up(::open(above.empty() ? "." : above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      return up.valid() && restore_owner_rights_at(up.get(), std::string(name).c_str());
    };
    if (!with_rights_restored(open, restore)) return last_os_error("open directory " + path_);
    if (!place_of(current_.get(), check_, root)) return last_os_error("inspect " + path_);
    const char* above_path = above.empty() ? "." : above.c_str();
    const RootMount mount = on_other_mount(above_path, root, check_);
    if (mount == RootMount::Unreadable) return last_os_error("inspect " + std::string(above_path));
    if (mount == RootMount::Other) current_.reset();
    return {};
  }

  // Removes every entry of the current directory that is not a directory
  // (links included: unlinked, never followed) and keeps the names of its
  // subdirectories for the walk. The whole listing is read before anything
  // is removed: not every file system lists reliably while it changes.
  Result<void> clear_current() {
    Level& level = levels_.back();
    const int fd = current_.get();
    std::vector<std::string> files;
    alignas(dirent64) char buffer[8192];
    for (;;) {
      const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return last_os_error("list directory " + path_);
      }
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        EntryFacts facts{entry->d_type == DT_DIR, entry->d_type == DT_LNK, false};
        if (entry->d_type == DT_UNKNOWN) {
          struct stat info {};
          if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone already
            return last_os_error("inspect " + join(path_, name));
          }
          facts = facts_of(info);
        }
        // Whether a directory is a mount point is asked as it is entered.
        const bool enter = removal_step(facts) == RemovalStep::Enter;
        (enter ? level.subdirectories : files).emplace_back(name);
      }
    }
    for (const std::string& name : files) {
      const auto unlink = [&] { return ::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT; };
      if (!with_rights_restored(unlink, [&] { return restore_rights_once(level); })) {
        return last_os_error("remove file " + join(path_, name));
      }
    }
    return {};
  }

  // The current directory's rights restored, at most once per directory.
  bool restore_rights_once(Level& level) {
    if (level.rights_restored) return false;
    level.rights_restored = true;
    return restore_owner_rights(current_.get());
  }

  Result<void> enter(std::string name) {
    UniqueFd sub;
    Place place;
    const std::size_t parent_length = path_.size();
    append_name(path_, name);
    const int at = current_.get();
    const std::uint64_t mount = levels_.front().place.mount;
    Opened opened = Opened::Failed;
    const auto open = [&] {
      opened = open_subdirectory(at, name.c_str(), mount, check_, sub, place);
      return opened != Opened::Failed;
    };
    (void)with_rights_restored(open, [&] { return restore_owner_rights_at(at, name.c_str()); });
    if (opened == Opened::Failed) {
      // Gone already; or made into a link or a file meanwhile, and removed as
      // one.
      if (errno == ENOENT ||
          ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(at, name.c_str(), 0) == 0)) {
        path_.resize(parent_length);
        return {};
      }
      return last_os_error("open directory " + path_);
    }
    if (removal_step(EntryFacts{true, false, opened == Opened::MountPoint}) != RemovalStep::Enter) {
      note_mount_point();
      levels_.back().holds_mount_point = true;
      path_.resize(parent_length);
      return {};
    }
    current_ = std::move(sub);
    levels_.push_back(Level{std::move(name), parent_length, place, {}, false, false});
    return clear_current();
  }

  // Goes up to the parent of the current directory and removes the current
  // one there.
  Result<void> leave() {
    UniqueFd up(::openat(current_.get(), "..", kDirectoryFlags));
    const Level& parent_level = levels_[levels_.size() - 2];
    struct stat info {};
    if (!up.valid()) return last_os_error("open directory " + path_ + "/..");
    if (::fstat(up.get(), &info) != 0) return last_os_error("inspect " + path_ + "/..");
    if (info.st_dev != parent_level.place.device || info.st_ino != parent_level.place.inode) {
      return os_error("open directory " + path_ + "/.. (moved during removal)", ENOENT);
    }
    current_ = std::move(up);
    const Level done = std::move(levels_.back());
    levels_.pop_back();
    Level& level = levels_.back();
    if (done.holds_mount_point) {
      level.holds_mount_point = true;
    } else {
      const int fd = current_.get();
      const char* name = done.name.c_str();
      const auto remove = [&] {
        return ::unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
      };
      if (!with_rights_restored(remove, [&] { return restore_rights_once(level); })) {
        return last_os_error("remove directory " + path_);
      }
    }
    path_.resize(done.parent_length);
    return {};
  }

  void note_mount_point() {
    if (first_mount_point_.empty()) {
      first_mount_point_ = path_;
    } else {
      ++other_mount_points_;
    }
  }

  Error left_in_place() const { return mount_point_left(first_mount_point_, other_mount_points_); }

  std::string path_;  // of the current directory
  MountCheck check_;
  UniqueFd current_;
  std::vector<Level> levels_;
  std::string first_mount_point_;
  std::size_t other_mount_points_ = 0;
};

}  // namespace

Result<void> remove_tree(const std::string& path) {
  return removal::remove_tree_checking(path, MountCheck::Resolve);
}

Result<void> removal::remove_tree_checking(const std::string& path, MountCheck check) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return last_os_error("remove " + path);
  if (!S_ISDIR(info.st_mode)) {
    // A file or a link (even a link to a directory) is removed itself.
    if (::unlink(path.c_str()) != 0) return last_os_error("remove file " + path);
    return {};
  }
  return Walk(path, check).run();
}

bool is_held(const Error&) { return false; }

namespace {

// The walk of remove_tree_sparingly, by paths alone: the path of the directory
// it is in is grown and cut in place, and each directory is opened, cleared of
// what is not a directory and left again one at a time. Nothing allocates.
class SparingWalk {
 public:
  // Whether `path` fits; the walk then starts at it.
  bool start(const std::string& path) noexcept {
    root_length_ = path.size();
    if (root_length_ == 0 || root_length_ >= sizeof walk_) return false;
    std::memcpy(walk_, path.c_str(), root_length_ + 1);
    length_ = root_length_;
    return true;
  }

  // Whether nothing is left at the root.
  bool run() noexcept {
    struct stat info {};
    if (::lstat(walk_, &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlink(walk_) == 0 || errno == ENOENT;
    for (;;) {
      switch (visit()) {
        case Visit::Again: continue;
        case Visit::Failed: return false;
        case Visit::Removed:
          if (at_root()) return true;
          leave();
          continue;
      }
    }
  }

 private:
  enum class Visit { Again, Removed, Failed };

  bool at_root() const noexcept { return length_ == root_length_; }

  // One visit of the current directory: its files removed, then either one
  // subdirectory entered (Again) or the directory itself removed.
  Visit visit() noexcept {
    UniqueFd dir;
    if (!open_current(dir)) return Visit::Failed;
    char subdirectory[NAME_MAX + 1] = "";
    if (!clear_files(dir.get(), subdirectory)) return Visit::Failed;
    dir.reset();
    if (subdirectory[0] != '\0') return enter(subdirectory) ? Visit::Again : Visit::Failed;
    return remove_current();
  }

  // Opens the current directory, where it lies on the root's mount (the
  // root itself: where it is no mount point).
  bool open_current(UniqueFd& dir) noexcept {
    const auto open = [&] {
      dir.reset(::open(walk_, kDirectoryFlags));
      return dir.valid();
    };
    if (!with_rights_restored(open, [this] { return restore_rights(); })) return false;
    Place place;
    if (!place_of(dir.get(), check_, place)) return false;
    if (!at_root()) return place.mount == root_mount_;  // a mount point is never entered
    root_mount_ = place.mount;
    return root_on_mount_above(place);
  }

  // Whether the root lies on the mount of the directory above it: never a
  // home that is a mount point itself.
  bool root_on_mount_above(const Place& root) noexcept {
    char* slash = std::strrchr(walk_, '/');
    char* cut = slash == nullptr ? nullptr : slash + (slash == walk_ ? 1 : 0);
    const char kept = cut == nullptr ? '\0' : *cut;
    if (cut != nullptr) *cut = '\0';
    const RootMount mount = on_other_mount(slash == nullptr ? "." : walk_, root, check_);
    if (cut != nullptr) *cut = kept;
    return mount == RootMount::Same;
  }

  // Removes what is not a directory in `dir` and names one subdirectory in
  // `subdirectory` (left empty when there is none).
  bool clear_files(int dir, char (&subdirectory)[NAME_MAX + 1]) noexcept {
    bool rights_restored = false;
    alignas(dirent64) char buffer[4096];
    for (;;) {
      const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        EntryFacts facts{entry->d_type == DT_DIR, entry->d_type == DT_LNK, false};
        if (entry->d_type == DT_UNKNOWN) {
          struct stat entry_info {};
          if (::fstatat(dir, name, &entry_info, AT_SYMLINK_NOFOLLOW) != 0) continue;
          facts = facts_of(entry_info);
        }
        if (removal_step(facts) == RemovalStep::Enter) {
          if (subdirectory[0] == '\0') std::memcpy(subdirectory, name, std::strlen(name) + 1);
          continue;
        }
        const auto unlink = [&] { return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT; };
        const auto restore = [&] {
          if (rights_restored) return false;
          rights_restored = true;
          return restore_owner_rights(dir);
        };
        if (!with_rights_restored(unlink, restore)) return false;
      }
    }
  }

  // Makes `name` the current directory; false when the path would be too long.
  bool enter(const char* name) noexcept {
    const std::size_t name_length = std::strlen(name);
    if (length_ + 1 + name_length >= sizeof walk_) return false;
    walk_[length_] = '/';
    std::memcpy(walk_ + length_ + 1, name, name_length + 1);
    length_ += 1 + name_length;
    return true;
  }

  // Makes the parent of the current directory the current one.
  void leave() noexcept {
    length_ = static_cast<std::size_t>(std::strrchr(walk_, '/') - walk_);
    walk_[length_] = '\0';
  }

  // Removes the current directory, emptied by now; Again when it was filled
  // again meanwhile (or listed short while it changed).
  Visit remove_current() noexcept {
    if (::rmdir(walk_) == 0 || errno == ENOENT) return Visit::Removed;
    if (errno == ENOTEMPTY && --passes_left_ > 0) return Visit::Again;
    // The parent's rights, when the parent is inside the tree.
    if (!refused(errno) || at_root()) return Visit::Failed;
    char* slash = std::strrchr(walk_, '/');
    *slash = '\0';
    const bool restored = restore_rights();
    *slash = '/';
    return restored && ::rmdir(walk_) == 0 ? Visit::Removed : Visit::Failed;
  }

  // Gives the owner all rights on the directory at the current path.
  bool restore_rights() noexcept {
    struct stat entry {};
    return ::lstat(walk_, &entry) == 0 && S_ISDIR(entry.st_mode) &&
           ::fchmodat(AT_FDCWD, walk_, (entry.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
  }

  char walk_[PATH_MAX];
  std::size_t root_length_ = 0;
  std::size_t length_ = 0;
  MountCheck check_ = MountCheck::MountId;
  std::uint64_t root_mount_ = 0;
  int passes_left_ = 64;  // over a directory that something keeps filling
};

}  // namespace

bool remove_tree_sparingly(const std::string& path) noexcept {
  SparingWalk walk;
  return walk.start(path) && walk.run();
}

}  // namespace platform::fs
