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

// An OS thread running one function. Must be joined or detached before it is
// destroyed.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Starts `fn` on a new thread with the given stack size in bytes. The OS
  // thread name is set to `name` as far as the system allows (it may be
  // truncated). A refusal because of a thread or resource limit has kind
  // ErrorKind::WouldBlock.
  static Result<Thread> start(const std::string& name, std::size_t stack_size,
                              std::function<void()> fn);

  bool joinable() const { return state_ != nullptr; }
  // Waits for the thread to end.
  void join();
  // Lets the thread run on unattended.
  void detach();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The operating system's id of the calling thread (GetCurrentThreadId / gettid).
std::uint64_t current_thread_id();

// Number of logical processors; 0 when the system does not say.
unsigned logical_processor_count();

}  // namespace platform

#endif  // PLATFORM_THREAD_H
