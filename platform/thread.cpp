// The shared half of platform::Thread: ownership and the destructor rule. The
// system half (posix/thread.cpp, win32/thread.cpp) only creates, joins,
// detaches and names.
#include "platform/thread.h"

#include <cstdint>

#include "platform/thread_os.h"

namespace platform {
namespace {

// The largest stack asked of the system: half the address space, in whole
// 64 KiB units (a multiple of every page size and of the Windows allocation
// granularity). A larger request is this one, so that the system's rounding
// and the guard it adds can never wrap it to a small size; the thread then
// fails to start for want of memory.
constexpr std::size_t kLargestStack = SIZE_MAX / 2 - (SIZE_MAX / 2) % (std::size_t{64} << 10);

}  // namespace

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
  Result<thread_os::Native*> native =
      thread_os::create(launch, stack_size < kLargestStack ? stack_size : kLargestStack);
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
