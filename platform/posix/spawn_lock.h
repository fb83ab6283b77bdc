// The process-wide lock under which every child is started on POSIX, whoever
// starts it (the launcher, or a test helper that starts detached processes).
#ifndef PLATFORM_POSIX_SPAWN_LOCK_H
#define PLATFORM_POSIX_SPAWN_LOCK_H

#include <mutex>

namespace platform::posix {

// Held while a child is created, from the moment its pipe ends exist until the
// parent has closed its copies of the child's ends, so that no other child
// started meanwhile can inherit them.
std::mutex& spawn_mutex();

}  // namespace platform::posix

#endif  // PLATFORM_POSIX_SPAWN_LOCK_H
