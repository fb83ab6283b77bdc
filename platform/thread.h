// Threads with a name and a stack size.
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"

namespace platform {

namespace thread_os {
struct Native;  // the system's handle of a thread (each implementation defines it)
// Lets the thread go without waiting for it (detaches it).
struct Release {
  void operator()(Native* native) const noexcept;
};
}  // namespace thread_os

// An OS thread running one function.
//
// A Thread that is destroyed, or assigned over, while still joinable is
// detached: the thread runs on unattended and nothing waits for it. This never
// blocks and never ends the process (the runner abandons the workers of tests
// still running when it stops early), so the function must own or share what
// it uses rather than borrow from the Thread's owner. An exception that leaves
// the function ends the process, as with std::thread.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Starts `fn` on a new thread with the given stack size in bytes (0: the
  // system's default). The OS thread name is set to `name` as far as the
  // system allows (it may be truncated). A refusal because of a thread or
  // resource limit has kind ErrorKind::WouldBlock.
  static Result<Thread> start(const std::string& name, std::size_t stack_size,
                              std::function<void()> fn);

  bool joinable() const { return native_ != nullptr; }
  // Waits for the thread to end.
  void join();
  // Lets the thread run on unattended.
  void detach();

 private:
  std::unique_ptr<thread_os::Native, thread_os::Release> native_;
};

// The operating system's id of the calling thread (GetCurrentThreadId / gettid).
std::uint64_t current_thread_id();

// Number of logical processors: on POSIX those this process may run on (its
// affinity), on Windows the system-information count, whatever the process's
// affinity; 0 when the system does not say.
unsigned logical_processor_count();

}  // namespace platform

#endif  // PLATFORM_THREAD_H
