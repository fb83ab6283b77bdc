// Per-thread alternate signal stacks, so that a fatal-signal handler can still
// run after the thread has overflowed its own stack.
#ifndef PLATFORM_POSIX_ALT_STACK_H
#define PLATFORM_POSIX_ALT_STACK_H

#include <cstddef>

namespace platform::posix {

// Gives the calling thread an alternate signal stack unless it already has
// one; removes and frees it again when destroyed. Failures are silent: the
// thread then simply runs its handlers on its own stack.
class ThreadAltStack {
 public:
  ThreadAltStack();
  ~ThreadAltStack();
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

// Gives the calling thread an alternate signal stack for the rest of its life
// (used for the thread that installs the fatal handler, normally the main one).
void ensure_permanent_alt_stack();

}  // namespace platform::posix

#endif  // PLATFORM_POSIX_ALT_STACK_H
