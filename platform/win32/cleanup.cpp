// Ending a child process tree on Windows: the tree is a job object.
#include <windows.h>

#include "platform/cleanup.h"
#include "platform/fs.h"

namespace platform::cleanup {

void end_child_tree(ChildTreeId tree) noexcept {
  if (tree != 0) TerminateJobObject(reinterpret_cast<HANDLE>(tree), 1);
}

// Handles are not counted out to a process the way descriptors are: nothing
// to keep.
Result<void> reserve_removal_descriptors() { return {}; }

bool remove_tree_with_reserve(const std::string& path) noexcept {
  return fs::remove_tree_sparingly(path);
}

}  // namespace platform::cleanup
