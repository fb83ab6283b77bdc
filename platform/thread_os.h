// What each system provides for platform::Thread: create, join, detach (the
// Release of thread.h) and name a thread. Private to platform.
#ifndef PLATFORM_THREAD_OS_H
#define PLATFORM_THREAD_OS_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/thread.h"

namespace platform::thread_os {

// What a new thread owns: its name and its function.
struct Launch {
  std::string name;
  std::function<void()> fn;
};

// The body of every new thread (shared): names it, then runs the function.
void run(Launch& launch) noexcept;

// Starts a thread that calls run() on `launch`; on success the thread has
// taken `launch` over. `stack_size` 0 means the system's default.
Result<Native*> create(std::unique_ptr<Launch>& launch, std::size_t stack_size);

// Waits for the thread to end and frees `native`.
void join(Native* native) noexcept;

// Sets the calling thread's OS name, as far as the system allows; a refusal
// is ignored (a name is only a label for debuggers and crash reports).
void set_current_name(const std::string& name) noexcept;

}  // namespace platform::thread_os

#endif  // PLATFORM_THREAD_OS_H
