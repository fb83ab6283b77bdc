// POSIX-ONLY. Starts the suite, drains its report, and watches /proc for the
// tool it runs, to tell the suite's own time after the tool has ended.
#include "bench/flood_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// POSIX leaves it to the program to declare this variable; environment_with copies the child's
// environment from it.
extern char** environ;

namespace bench {
namespace {

using WatchClock = std::chrono::steady_clock;

// Whether any thread of process `pid` has a child now (/proc/PID/task/*/children).
bool has_child(pid_t pid) {
  // Linux lists children per thread, under the thread that created them, so each thread's file has
  // to be looked at.
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    // Thread directories have numeric names; this skips "." and "..".
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = tasks + "/" + entry->d_name + "/children";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A thread can end between the listing and this call, so a failed open just moves on to the
    // next one.
    if (fd < 0) continue;
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    // The file holds process ids, so a single byte is proof enough and the small buffer need not
    // hold the whole list.
    if (got > 0) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& change : changes) {
      // The '=' must follow the name directly, so a change to PATH leaves PATHEXT alone; the size
      // test keeps that index in range.
      replaced = replaced || (text.size() > change.first.size() && text.starts_with(change.first) &&
                              text[change.first.size()] == '=');
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
  return entries;
}

// The result borrows the strings' storage: `texts` must outlive it and stay unchanged. The closing
// null ends the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

platform::Result<FloodWatch> watch_flood(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string operation = "run " + program;
  int fds[2];
  // Close-on-exec keeps both original ends out of the program; the copy that dup2 makes as
  // descriptor 1 stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return platform::last_os_error(operation + ": pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(env);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  pid_t pid = -1;
  const auto start = WatchClock::now();
  // Returns the error number itself instead of setting errno.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The write end is closed next: while this process held it, the read loop would never see the
  // end of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return platform::os_error(operation, rc);
  }

  FloodWatch watch;
  std::optional<WatchClock::time_point> child_seen;
  std::vector<char> scratch(1 << 20);
  bool open = true;
  while (open) {
    // Rebuilt each round with revents at zero, so an interrupted poll skips the read and still
    // looks for children.
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 1) < 0 && errno != EINTR) break;
    // Also true on a hang-up without data, where read returns 0 and ends the loop.
    if (p.revents != 0) {
      const ssize_t got = ::read(fds[0], scratch.data(), scratch.size());
      if (got > 0) {
        watch.output_bytes += static_cast<std::uint64_t>(got);
      } else if (got == 0 || errno != EINTR) {
        open = false;
      }
    }
    if (has_child(pid)) child_seen = WatchClock::now();
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reaps the program and fetches its resource usage in one step; an interrupted wait is
  // repeated.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return platform::last_os_error(operation + ": wait");
  }
  const auto end = WatchClock::now();
  watch.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Linux gives ru_maxrss in KiB: 2048 becomes 2097152 bytes.
  watch.peak_resident = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  watch.seconds = std::chrono::duration<double>(end - start).count();
  if (child_seen)
    watch.seconds_after_child = std::chrono::duration<double>(end - *child_seen).count();
  return watch;
}

}  // namespace bench
