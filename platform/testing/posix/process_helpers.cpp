// The POSIX half of the process helpers for tests: posix_spawn under the
// launcher's spawn lock, and a look at /proc (elsewhere kill with signal 0).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/posix/spawn_lock.h"
#include "platform/posix/unique_fd.h"
#include "platform/process_os.h"
#include "platform/testing/process_helpers.h"

extern char** environ;

namespace platform {
namespace {

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// The child starts with no blocked signal and every signal at its default
// action: the runner ignores SIGPIPE, and the child must not inherit that.
int set_clean_signals(posix_spawnattr_t* attr, short extra_flags) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (int rc = posix_spawnattr_setsigmask(attr, &none); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigdefault(attr, &all); rc != 0) return rc;
  return posix_spawnattr_setflags(
      attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

}  // namespace

Result<std::uint32_t> spawn_detached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     bool inherit_std_streams) {
  const std::string operation = "start " + program;
  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  for (const std::string& text : argv_strings) {
    if (text.find('\0') != std::string::npos) {
      return process_os::invalid_request(operation, "argument holds a NUL byte");
    }
  }
  std::vector<char*> argv;
  for (std::string& text : argv_strings) argv.push_back(text.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  SpawnAttributes attr;
  if (!actions.ok() || !attr.ok()) return os_error(operation, ENOMEM);
  int rc = 0;
  if (!inherit_std_streams) {
    rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
      rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
      rc = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
  }
  // No new process group: the new process stays where its caller is, so a run
  // that ends its caller's group ends it too.
  if (rc == 0) rc = set_clean_signals(attr.get(), 0);
  if (rc != 0) return os_error(operation + ": prepare", rc);

  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> lock(posix::spawn_mutex());
    rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  }
  if (rc != 0) return os_error(operation, rc);
  // Not waited for: when the caller ends first, the process is handed to init,
  // which reaps it; a long-lived caller leaves a zombie until it exits.
  return static_cast<std::uint32_t>(pid);
}

bool process_running(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
#if defined(__linux__)
  char path[32] = "/proc/";
  char* end = std::to_chars(path + 6, path + 20, pid).ptr;
  std::memcpy(end, "/stat", 6);
  posix::UniqueFd stat_fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (stat_fd.valid()) {
    char text[512];
    ssize_t got = -1;
    do {
      got = ::read(stat_fd.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;  // the process went away while we looked
    const std::string_view stat(text, static_cast<std::size_t>(got));
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
  }
  if (errno == ENOENT || errno == ESRCH) return false;
#endif
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
