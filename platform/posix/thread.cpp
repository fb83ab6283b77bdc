// Threads on POSIX: pthreads with a stack size and an OS-visible name.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "platform/posix/alt_stack.h"
#include "platform/thread.h"
#include "platform/thread_os.h"

namespace platform {

namespace thread_os {

struct Native {
  pthread_t handle{};
};

namespace {

// Linux keeps at most 15 bytes of a thread name; cut on a UTF-8 boundary so the
// name stays text. Built in place: a new thread may be short of memory.
struct OsThreadName {
  char text[16] = {};
};

OsThreadName os_thread_name(const std::string& name) noexcept {
  constexpr std::size_t kMax = sizeof(OsThreadName::text) - 1;
  const std::size_t nul = name.find('\0');
  std::size_t end = nul < name.size() ? nul : name.size();
  if (end > kMax) {
    end = kMax;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0u) == 0x80u) --end;
  }
  OsThreadName out;
  name.copy(out.text, end);
  return out;
}

extern "C" void* thread_main(void* arg) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
  posix::ThreadAltStack alt_stack;
  run(*launch);
  return nullptr;
}

std::size_t round_stack_size(std::size_t requested) {
  long page = sysconf(_SC_PAGESIZE);
  const std::size_t page_size = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // PTHREAD_STACK_MIN is a sysconf() call on current glibc, hence the cast.
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  std::size_t size = requested < minimum ? minimum : requested;
  const std::size_t rest = size % page_size;
  if (rest != 0) size += page_size - rest;
  return size;
}

}  // namespace

void set_current_name(const std::string& name) noexcept {
  (void)pthread_setname_np(pthread_self(), os_thread_name(name).text);
}

Result<Native*> create(std::unique_ptr<Launch>& launch, std::size_t stack_size) {
  const std::string& name = launch->name;
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return os_error("start thread " + name + ": initialise attributes", rc);
  }
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, round_stack_size(stack_size)); rc != 0) {
      pthread_attr_destroy(&attr);
      return os_error("start thread " + name + ": set stack size", rc);
    }
  }
  auto native = std::make_unique<Native>();
  const int rc = pthread_create(&native->handle, &attr, thread_main, launch.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_error("start thread " + name, rc);  // EAGAIN => WouldBlock
  launch.release();                                          // now owned by the thread
  return native.release();
}

void join(Native* native) noexcept {
  // Only EDEADLK (joining oneself) or an invalid handle can fail here, both
  // programming errors; the handle is freed either way.
  (void)pthread_join(native->handle, nullptr);
  delete native;
}

void Release::operator()(Native* native) const noexcept {
  (void)pthread_detach(native->handle);
  delete native;
}

}  // namespace thread_os

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(gettid()); }

unsigned logical_processor_count() {
#if defined(__linux__)
  // The processors this process may run on, which is what a thread pool should
  // size itself by; a mask larger than cpu_set_t needs a bigger set.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      if (count > 0) return static_cast<unsigned>(count);
      break;
    }
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) break;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && online <= INT_MAX ? static_cast<unsigned>(online) : 0u;
}

}  // namespace platform
