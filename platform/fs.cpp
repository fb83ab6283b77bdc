// The OS-independent half of the file-system services: what an error of a
// look-up means, and the removal walk's rules, which both halves follow.
#include <charconv>

#include "platform/fs.h"

namespace platform::fs {
namespace {

constexpr std::string_view kMountPointLeft = "it is a mount point; left in place, not entered";

}  // namespace

RemovalStep removal_step(const EntryFacts& entry) {
  // A link is removed as an entry even when it names a directory (or is a
  // directory junction): what it points to is outside the tree.
  if (entry.link || !entry.directory) return RemovalStep::RemoveEntry;
  // Entering a mount point would remove what another file system holds, and
  // removing it is refused anyway while it is mounted.
  if (entry.mount_point) return RemovalStep::LeaveInPlace;
  return RemovalStep::Enter;
}

bool retry_after_restoring_rights(ErrorKind kind) { return kind == ErrorKind::PermissionDenied; }

Error mount_point_left(std::string mount_point, std::size_t others) {
  Error error =
      non_os_error(ErrorKind::MountPointLeft, std::move(mount_point), std::string(kMountPointLeft));
  if (others != 0) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, others).ptr;
    error.message += " (and ";
    error.message.append(digits, end);
    error.message += others == 1 ? " more mount point)" : " more mount points)";
  }
  return error;
}

bool known_to_exist(const std::string& path) { return look_up(path).value_or(false); }

bool may_exist(const std::string& path) { return look_up(path).value_or(true); }

}  // namespace platform::fs
