// The shared half of platform::Thread: ownership and the destructor rule. The
// system half (posix/thread.cpp, win32/thread.cpp) only creates, joins,
// detaches and names.
#include "platform/thread.h"

#include "platform/thread_os.h"

namespace platform {

namespace thread_os {

void run(Launch& launch) noexcept {
  if (!launch.name.empty()) set_current_name(launch.name);
  // This function is noexcept: an exception escaping `fn` ends the process.
  launch.fn();
}

}  // namespace thread_os

Thread::Thread(Thread&&) noexcept = default;
// The thread held before is detached (the Release of its handle).
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() = default;

Result<Thread> Thread::start(const std::string& name, std::size_t stack_size,
                             std::function<void()> fn) {
  auto launch = std::make_unique<thread_os::Launch>(thread_os::Launch{name, std::move(fn)});
  Result<thread_os::Native*> native = thread_os::create(launch, stack_size);
  if (!native) return native.error();
  Thread thread;
  thread.native_.reset(native.value());
  return thread;
}

void Thread::join() {
  if (native_ != nullptr) thread_os::join(native_.release());
}

void Thread::detach() { native_.reset(); }

}  // namespace platform
