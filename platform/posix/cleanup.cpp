// Ending a child process tree on POSIX: the tree is a process group. And the
// descriptors kept for the last walk of a removal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "platform/cleanup.h"
#include "platform/fs.h"

namespace platform::cleanup {
namespace {

// The last walk needs one directory descriptor at a time, and one more where
// the mount id comes from /proc.
constexpr int kReservedDescriptors = 2;

// Part of the process-wide clean-up: descriptors held from start-up, and the
// lock under which a last walk lends them out.
std::mutex g_reserve_mutex;
int g_reserved[kReservedDescriptors] = {-1, -1};

bool take_reserve() noexcept {
  for (int& fd : g_reserved) {
    if (fd < 0) fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
  }
  return true;
}

}  // namespace

void end_child_tree(ChildTreeId tree) noexcept {
  // A group id of 1 or less would name init or every process we may signal.
  if (tree > 1) ::kill(-static_cast<pid_t>(tree), SIGKILL);
}

Result<void> reserve_removal_descriptors() {
  std::lock_guard<std::mutex> lock(g_reserve_mutex);
  if (!take_reserve())
    return last_os_error("keep a file descriptor for removing temporary directories");
  return {};
}

bool remove_tree_with_reserve(const std::string& path) noexcept {
  std::lock_guard<std::mutex> lock(g_reserve_mutex);
  for (int& fd : g_reserved) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  const bool removed = fs::remove_tree_sparingly(path);
  // Taken back for the next one, as far as the process has descriptors left.
  (void)take_reserve();
  return removed;
}

}  // namespace platform::cleanup
