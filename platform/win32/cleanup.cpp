// Ending a child process tree on Windows: the tree is a job object.
#include <windows.h>

#include "platform/cleanup.h"

namespace platform::cleanup {

void end_child_tree(ChildTreeId tree) noexcept {
  if (tree != 0) TerminateJobObject(reinterpret_cast<HANDLE>(tree), 1);
}

}  // namespace platform::cleanup
