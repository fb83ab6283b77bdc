// Interruption on POSIX. The signal handler only writes the signal number into
// a pipe; a watcher thread reads it and runs the clean-up handler, which may
// allocate and remove files. No signal is blocked anywhere, so children inherit
// no mask from here (the launcher resets masks and dispositions anyway).
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/interrupt.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The watcher's stack. The system's default (8 MiB here) would hold that much
// address space for a thread that mostly waits, which a run under an
// address-space limit cannot spare; the clean-up it runs needs far less.
constexpr std::size_t kWatcherStackSize = 256 * 1024;

std::atomic<InterruptHandler> g_handler{nullptr};
// When the first interruption came (monotonic milliseconds), or kNotYet.
constexpr std::int64_t kNotYet = -1;
std::atomic<std::int64_t> g_first_ms{kNotYet};
int g_pipe[2] = {-1, -1};

[[noreturn]] void die_by(int signal_number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  // Not reached for the signals handled here; a status a shell understands.
  std::_Exit(128 + signal_number);
}

// clock_gettime may be called from a signal handler.
std::int64_t monotonic_ms() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void on_signal(int signal_number) {
  const int saved = errno;
  const std::int64_t now = monotonic_ms();
  std::int64_t first = kNotYet;
  if (!g_first_ms.compare_exchange_strong(first, now)) {
    if (is_second_interruption(first, now)) die_by(signal_number);  // asked again: at once
    errno = saved;
    return;  // a copy of the first (sent to the process and to its group)
  }
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  while (::write(g_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "a signal";
}

void watch() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(g_pipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing more to watch
  }
  const int signal_number = byte;
  if (InterruptHandler handler = g_handler.load(); handler != nullptr) {
    handler(signal_name(signal_number));
  }
  die_by(signal_number);
}

Result<void> start_watcher() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return last_os_error("create the interruption pipe");
  auto watcher = Thread::start("interrupt-watch", kWatcherStackSize, watch);
  if (!watcher) return watcher.error();
  watcher.value().detach();
  for (int signal_number : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) != 0) {
      return last_os_error("inspect a signal's action");
    }
    if (previous.sa_handler == SIG_IGN) continue;  // ignored by whoever started us
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal_number, &action, nullptr) != 0) {
      return last_os_error("install a signal handler");
    }
  }
  return {};
}

}  // namespace

Result<void> install_interrupt_handler(InterruptHandler handler) {
  g_handler.store(handler);
  static const Result<void> started = start_watcher();
  return started;
}

}  // namespace platform
