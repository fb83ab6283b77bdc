// The removal walk (remove_tree.cpp): its choice of how it tells a mount
// point apart, for the tests that prove each way on a system that has all of
// them, and the listing of an open directory it shares with list_directory.
#ifndef PLATFORM_POSIX_REMOVE_TREE_H
#define PLATFORM_POSIX_REMOVE_TREE_H

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::fs::removal {

// Ways to tell a mount point, best first; a walk falls back to the next one
// when the system lacks the one it uses.
enum class MountCheck {
  Resolve,  // openat2 refuses to cross into another mount (Linux 5.6)
  MountId,  // statx gives the mount id of the opened directory (Linux 5.8)
  FdInfo,   // the mount id from /proc/self/fdinfo (Linux 3.15)
  Device,   // the device number alone: misses a bind mount of the same file system
};

// remove_tree, starting with `check`.
Result<void> remove_tree_checking(const std::string& path, MountCheck check);

// The entry names of the open directory `dir_fd` (no "." or ".."), read from
// its start; `path` names it in an error.
Result<std::vector<std::string>> entry_names(int dir_fd, const std::string& path);

}  // namespace platform::fs::removal

#endif  // PLATFORM_POSIX_REMOVE_TREE_H
