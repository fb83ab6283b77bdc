// vfork rather than fork: the child borrows the parent's memory until exec,
// so the cost does not grow with the parent's size. The price is that the
// child may do nothing but system calls, and that a handler of the parent's
// must never run in it: the parent blocks every signal across vfork, and the
// child sets every action to the default before it unblocks them.
#include "platform/posix/start_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace platform::posix {
namespace {

// What the child does until exec. An error goes to `report` as an errno.
[[noreturn]] void become_child(const ChildStart& start, [[maybe_unused]] pid_t parent,
                               int report) noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    // The C library refuses its own internal signals: they stay as they are.
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      (void)::sigaction(signal_number, &default_action, nullptr);
    }
  }
  int failed = 0;
  if (::setpgid(0, 0) != 0) failed = errno;
#if defined(__linux__)
  // Asked for once the child is its own group's leader; the parent may have
  // died before the request, and then nothing would ever send the signal.
  if (failed == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failed = errno;
  if (failed == 0 && ::getppid() != parent) ::_exit(127);
#endif
  sigset_t none;
  sigemptyset(&none);
  if (failed == 0 && ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failed = errno;
  if (failed == 0 && (::dup2(start.in, STDIN_FILENO) < 0 || ::dup2(start.out, STDOUT_FILENO) < 0 ||
                      ::dup2(start.err, STDERR_FILENO) < 0)) {
    failed = errno;
  }
  if (failed == 0 && start.working_dir != nullptr && ::chdir(start.working_dir) != 0) {
    failed = errno;
  }
  if (failed == 0) {
    ::execve(start.path, start.argv, start.envp);
    failed = errno;
  }
  while (::write(report, &failed, sizeof failed) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// A close-on-exec pipe whose ends lie above the standard descriptors, which
// the child overwrites.
Result<void> report_pipe(UniqueFd& read_end, UniqueFd& write_end, const std::string& operation) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error(operation + ": create pipe");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return last_os_error(operation + ": duplicate pipe");
    end->reset(moved);
  }
  return {};
}

// vfork with every signal of this thread blocked until the child has exec'd
// or ended; -1 with `error` set when no child was made.
pid_t vfork_child(const ChildStart& start, int report, int& error) {
  const pid_t parent = ::getpid();
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(start, parent, report);
  error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

}  // namespace

Result<pid_t> start_child(const ChildStart& start, const std::string& operation) {
  UniqueFd report_read;
  UniqueFd report_write;
  if (auto made = report_pipe(report_read, report_write, operation); !made) return made.error();
  int vfork_error = 0;
  const pid_t pid = vfork_child(start, report_write.get(), vfork_error);
  if (pid < 0) return os_error(operation, vfork_error);
  // The child has exec'd (its copy of the write end closed) or ended.
  report_write.reset();
  int child_error = 0;
  ssize_t got = -1;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof child_error)) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return os_error(operation, child_error);
}

}  // namespace platform::posix
