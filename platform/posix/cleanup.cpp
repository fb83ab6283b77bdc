// Ending a child process tree on POSIX: the tree is a process group.
#include <signal.h>

#include "platform/cleanup.h"

namespace platform::cleanup {

void end_child_tree(ChildTreeId tree) noexcept {
  // A group id of 1 or less would name init or every process we may signal.
  if (tree > 1) ::kill(-static_cast<pid_t>(tree), SIGKILL);
}

}  // namespace platform::cleanup
