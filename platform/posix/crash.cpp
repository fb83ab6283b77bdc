// Fatal-signal handling and backtraces on POSIX (GCC's libbacktrace, which
// reads the executable's own symbol and line tables).
#include <backtrace.h>
#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/crash.h"
#include "platform/posix/alt_stack.h"

namespace platform {
namespace posix {
namespace {

std::size_t alt_stack_size() {
  long minimum = sysconf(_SC_SIGSTKSZ);
  std::size_t size = minimum > 0 ? static_cast<std::size_t>(minimum) : 0;
  // Enough for the handler plus the crash report it writes.
  constexpr std::size_t kWanted = 64 * 1024;
  return size < kWanted ? kWanted : size;
}

// Signal stacks of ended threads, kept for the next thread: a runner starts a
// thread per test, and mapping and unmapping a fresh stack each time is a
// measurable part of that. Process-wide by design; bounded.
class AltStackPool {
 public:
  void* take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return nullptr;
    return free_[--count_];
  }
  // Keeps `memory` for reuse; false when the pool is full.
  bool give(void* memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == kCapacity) return false;
    free_[count_++] = memory;
    return true;
  }

 private:
  static constexpr std::size_t kCapacity = 64;
  std::mutex mutex_;
  void* free_[kCapacity] = {};
  std::size_t count_ = 0;
};

AltStackPool& alt_stack_pool() {
  static AltStackPool* pool = new AltStackPool();  // outlives every thread
  return *pool;
}

bool has_alt_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return false;
  return (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace

ThreadAltStack::ThreadAltStack() {
  if (has_alt_stack()) return;
  const std::size_t size = alt_stack_size();
  void* memory = alt_stack_pool().take();
  if (memory == nullptr) {
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
  }
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    if (!alt_stack_pool().give(memory)) munmap(memory, size);
    return;
  }
  memory_ = memory;
  size_ = size;
}

ThreadAltStack::~ThreadAltStack() {
  if (memory_ == nullptr) return;
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  // Only free the memory once the kernel no longer points at it.
  if (sigaltstack(&disable, nullptr) != 0) return;
  if (!alt_stack_pool().give(memory_)) munmap(memory_, size_);
}

void ensure_permanent_alt_stack() {
  // Deliberately never freed: it serves the thread until the process ends.
  static thread_local ThreadAltStack* stack = new ThreadAltStack();
  (void)stack;
}

}  // namespace posix

namespace {

// The calling thread's stack as recorded at its start: [low, high), with the
// guard area below low. Zero until recorded. Read by the signal handler, so
// plain integers only.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  std::uintptr_t guard = 0;
};
thread_local StackBounds tls_stack;

// How far below the stack a fault still counts as running off its end: the
// guard area, but at least this much (one frame may step over a small guard).
constexpr std::uintptr_t kMinOverflowWindow = 64 * 1024;

// A fault in the thread's own stack or in the window just below it. A fault
// inside the mapped stack happens only at its guard pages, so both mean the
// thread ran out of stack.
bool is_stack_overflow(int signal_number, const siginfo_t* info) {
  if (signal_number != SIGSEGV && signal_number != SIGBUS) return false;
  const StackBounds& stack = tls_stack;
  if (info == nullptr || stack.high == 0) return false;
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t window = stack.guard > kMinOverflowWindow ? stack.guard : kMinOverflowWindow;
  const std::uintptr_t bottom = stack.low > window ? stack.low - window : 0;
  return fault >= bottom && fault < stack.high;
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The installed handler: process-wide by nature, as signal dispositions are.
std::atomic<FatalHandler> g_handler{nullptr};
// Set by the first thread that enters the handler; a second fatal signal while
// the report is being written goes straight to the default action.
std::atomic<bool> g_handling{false};

void restore_default_and_raise(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // The signal stays blocked until the handler returns, so it is delivered
  // (with the default action) right after that; a fault would also simply
  // recur when the faulting instruction runs again.
  raise(signal_number);
}

extern "C" void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  bool expected = false;
  if (g_handling.compare_exchange_strong(expected, true)) {
    const FatalCause cause =
        is_stack_overflow(signal_number, info) ? FatalCause::StackOverflow : FatalCause::Other;
    if (FatalHandler handler = g_handler.load()) handler(cause);
  }
  restore_default_and_raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void prepare_thread_for_fatal_handler() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0 &&
      pthread_attr_getguardsize(&attr, &guard) == 0) {
    tls_stack.low = reinterpret_cast<std::uintptr_t>(low);
    tls_stack.high = tls_stack.low + size;
    tls_stack.guard = guard;
  }
  pthread_attr_destroy(&attr);
}

void set_fatal_handler(FatalHandler handler) {
  g_handler.store(handler);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (handler == nullptr) {
    action.sa_handler = SIG_DFL;
  } else {
    posix::ensure_permanent_alt_stack();
    prepare_thread_for_fatal_handler();
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The other fatal signals wait while the handler runs.
    for (int signal_number : kFatalSignals) sigaddset(&action.sa_mask, signal_number);
  }
  for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
}

namespace {

// A frame the symboliser cannot name is written as its address instead.
void ignore_error(void*, const char*, int) {}

// The executable for the symboliser to read: null for its default,
// /proc/self/exe, where that can be read; else the path the program was
// started by, which the kernel keeps for the process's lifetime (a root
// directory without /proc).
const char* executable_path() {
  if (access("/proc/self/exe", R_OK) == 0) return nullptr;
  return reinterpret_cast<const char*>(getauxval(AT_EXECFN));
}

// The symboliser's state for the whole process: it caches the executable's
// symbol and line tables on first use and is never freed (the library has no
// way to). Null only when it cannot be made at all.
backtrace_state* symbol_state() {
  static backtrace_state* const state =
      backtrace_create_state(executable_path(), /*threaded=*/1, ignore_error, nullptr);
  return state;
}

constexpr int kMaxFrames = 128;

// Program counters of the calling thread, innermost first. Each is a return
// address minus one, so that it lies inside the call that made the frame.
struct Frames {
  std::uintptr_t pc[kMaxFrames] = {};
  int count = 0;
};

int collect_frame(void* data, std::uintptr_t pc) {
  // A return address of 0 marks the end of the stack on some threads.
  if (pc == 0 || pc == ~std::uintptr_t{0}) return 1;
  auto* frames = static_cast<Frames*>(data);
  frames->pc[frames->count++] = pc;
  return frames->count == kMaxFrames ? 1 : 0;
}

// The start address of the function holding `pc` by the symbol table; 0 when
// unknown.
std::uintptr_t function_start(backtrace_state* state, std::uintptr_t pc) {
  std::uintptr_t start = 0;
  backtrace_syminfo(
      state, pc,
      [](void* data, std::uintptr_t, const char* name, std::uintptr_t value, std::uintptr_t) {
        if (name != nullptr) *static_cast<std::uintptr_t*>(data) = value;
      },
      ignore_error, &start);
  return start;
}

void append_number(std::string& out, std::uint64_t value, int base = 10) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, base);
  (void)ec;  // always fits
  out.append(digits, end);
}

void append_name(std::string& out, const char* name) {
  int status = -1;
  char* demangled = nullptr;
  if (name[0] == '_' && name[1] == 'Z') {
    demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  }
  out += status == 0 && demangled != nullptr ? demangled : name;
  std::free(demangled);
}

// Writes the lines of one frame: one per function at `pc`, the inlined ones
// first, each "  N: NAME at FILE:LINE", with what is known.
struct FrameWriter {
  backtrace_state* state;
  std::string* out;
  unsigned index = 0;
  bool named = false;

  void start_line() {
    *out += "  ";
    append_number(*out, index++);
    *out += ": ";
  }

  void write(std::uintptr_t pc) {
    named = false;
    backtrace_pcinfo(state, pc, on_line_info, ignore_error, this);
    if (named) return;
    // No line tables here: the symbol table's name, or the bare address.
    backtrace_syminfo(state, pc, on_symbol, ignore_error, this);
    if (named) return;
    start_line();
    *out += "0x";
    append_number(*out, pc, 16);
    *out += '\n';
  }

  static int on_line_info(void* data, std::uintptr_t, const char* file, int line,
                          const char* function) {
    auto* self = static_cast<FrameWriter*>(data);
    if (function == nullptr) return 0;
    self->named = true;
    self->start_line();
    append_name(*self->out, function);
    if (file != nullptr && line > 0) {
      *self->out += " at ";
      *self->out += file;
      *self->out += ':';
      append_number(*self->out, static_cast<std::uint64_t>(line));
    }
    *self->out += '\n';
    return 0;
  }

  static void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t,
                        std::uintptr_t) {
    auto* self = static_cast<FrameWriter*>(data);
    if (name == nullptr) return;
    self->named = true;
    self->start_line();
    append_name(*self->out, name);
    *self->out += '\n';
  }
};

}  // namespace

[[gnu::noinline]] std::string capture_backtrace(bool full, BacktraceSpan span) {
  backtrace_state* state = symbol_state();
  if (state == nullptr) return {};
  Frames frames;
  backtrace_simple(state, 0, collect_frame, ignore_error, &frames);
  if (frames.count == 0) return {};

  // Frame 0 is this function. The short form starts at the frame that called
  // the capturing code (the caller of this function by default) and ends above
  // the span's base function.
  int first = 0;
  int last = frames.count;
  if (!full) {
    const auto from = reinterpret_cast<std::uintptr_t>(
        span.first != nullptr ? span.first
                              : __builtin_extract_return_addr(__builtin_return_address(0)));
    first = 1;
    for (int i = 0; i < frames.count; ++i) {
      if (frames.pc[i] == from - 1 || frames.pc[i] == from) {
        first = i;
        break;
      }
    }
    if (span.base != 0) {
      for (int i = first; i < frames.count; ++i) {
        if (function_start(state, frames.pc[i]) == span.base) {
          last = i;
          break;
        }
      }
    }
  }
  std::string text;
  FrameWriter writer{state, &text};
  for (int i = first; i < last; ++i) writer.write(frames.pc[i]);
  return text;
}

void crash_now() noexcept { std::abort(); }

}  // namespace platform
