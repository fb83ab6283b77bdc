// Starting a run's child on POSIX: vfork and exec, with the child set up in
// between by system calls alone. The system's own spawn function cannot ask
// for the child to be killed when its parent dies, which a run's child must be.
#ifndef PLATFORM_POSIX_START_CHILD_H
#define PLATFORM_POSIX_START_CHILD_H

#include <sys/types.h>

#include <string>

#include "platform/error.h"

namespace platform::posix {

struct ChildStart {
  const char* path;         // what to execute
  char* const* argv;        // null-terminated
  char* const* envp;        // null-terminated
  int in, out, err;         // become the child's 0, 1 and 2; each must be above 2
  const char* working_dir;  // null: the caller's
};

// Starts the child: it leads a new process group, has no blocked signal and
// every signal at its default action, and (Linux) is killed when the thread
// that started it ends, the whole process included. Everything is allocated
// before; the caller holds the spawn lock. A failure of the set-up or of exec
// comes back as the child's errno under `operation`, and the child is reaped.
Result<pid_t> start_child(const ChildStart& start, const std::string& operation);

}  // namespace platform::posix

#endif  // PLATFORM_POSIX_START_CHILD_H
