// Threads on POSIX: pthreads with a stack size and an OS-visible name.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/posix/alt_stack.h"
#include "platform/thread.h"

namespace platform {

struct Thread::State {
  pthread_t handle{};
};

namespace {

// What the new thread owns: its name and its function.
struct Launch {
  std::string name;
  std::function<void()> fn;
};

// Linux keeps at most 15 bytes of a thread name; cut on a UTF-8 boundary so the
// name stays text.
std::string os_thread_name(const std::string& name) {
  std::string cut = name.substr(0, name.find('\0'));
  constexpr std::size_t kMax = 15;
  if (cut.size() <= kMax) return cut;
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0u) == 0x80u) --end;
  cut.resize(end);
  return cut;
}

extern "C" void* thread_main(void* arg) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
  if (!launch->name.empty()) {
    // Best effort: a name is only a label for debuggers and crash reports.
    (void)pthread_setname_np(pthread_self(), os_thread_name(launch->name).c_str());
  }
  posix::ThreadAltStack alt_stack;
  // As with std::thread, an exception escaping `fn` ends the process.
  launch->fn();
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

Thread::Thread(Thread&&) noexcept = default;

// A thread that was neither joined nor detached is let go (detached) rather
// than taking the process down: the runner abandons workers on purpose when it
// stops early.
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() { detach(); }

Result<Thread> Thread::start(const std::string& name, std::size_t stack_size,
                             std::function<void()> fn) {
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
  auto launch = std::make_unique<Launch>(Launch{name, std::move(fn)});
  auto state = std::make_unique<State>();
  const int rc = pthread_create(&state->handle, &attr, thread_main, launch.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_error("start thread " + name, rc);  // EAGAIN => WouldBlock
  launch.release();  // now owned by the thread
  Thread thread;
  thread.state_ = std::move(state);
  return thread;
}

void Thread::join() {
  if (state_ == nullptr) return;
  // Only EDEADLK (joining oneself) or an invalid handle can fail here, both
  // programming errors; the state is dropped either way.
  (void)pthread_join(state_->handle, nullptr);
  state_.reset();
}

void Thread::detach() {
  if (state_ == nullptr) return;
  (void)pthread_detach(state_->handle);
  state_.reset();
}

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
