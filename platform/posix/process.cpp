// Child processes on POSIX: posix_spawn into a new process group, one poll()
// loop that drains both outputs and watches for the child's end, and a
// process-group kill that leaves nothing of the run behind.
//
// Reach: everything that stays in the child's process group is ended when the
// run is over. A descendant that leaves the group (setsid, setpgid) is out of
// reach: it survives, and if it keeps the output pipes open, collection still
// stops at the time limit plus the grace period.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#include <thread>

#include "platform/fs.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace posix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long output is still collected after the time limit, and how long the
// final kill may take to empty the process group.
constexpr milliseconds kGrace{2000};
// Poll interval when the child's end cannot be watched through a pidfd.
constexpr milliseconds kPollInterval{10};
// Size asked for the output pipes (the default is 64 KiB; 1 MiB is the usual
// unprivileged maximum).
constexpr int kPipeSize = 1 << 20;

// Held while a child is created, from the moment its pipe ends exist until the
// parent has closed its copies of the child's ends, so that no other child
// started meanwhile can inherit them. Process-wide by design.
std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The limit in whole milliseconds (truncated); nullopt for no limit, including
// limits of 2^32 ms or more. A negative limit waits zero milliseconds.
std::optional<std::uint64_t> limit_millis(const std::optional<std::chrono::nanoseconds>& limit) {
  if (!limit) return std::nullopt;
  const auto nanos = limit->count();
  if (nanos <= 0) return 0;
  const auto value = static_cast<std::uint64_t>(nanos);
  const std::uint64_t ms = value / 1'000'000'000u * 1000u + value % 1'000'000'000u / 1'000'000u;
  if (ms >= (std::uint64_t{1} << 32)) return std::nullopt;
  return ms;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The current environment with `changes` applied in order; nothing removed.
Result<std::vector<std::string>> child_environment(
    const std::vector<std::pair<std::string, std::string>>& changes, const std::string& operation) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : changes) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      Error error = os_error(operation, EINVAL);
      error.message = "invalid environment variable name or value: " + name;
      return error;
    }
    std::string assignment = name + "=" + value;
    bool replaced = false;
    for (std::string& entry : entries) {
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
          entry[name.size()] == '=') {
        entry = assignment;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(std::move(assignment));
  }
  return entries;
}

std::vector<char*> c_array(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Moves `fd` above the standard descriptors, so that dup2 onto 0-2 in the
// child always makes a copy without close-on-exec.
Result<UniqueFd> above_std(UniqueFd fd, const std::string& operation) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return last_os_error(operation + ": duplicate pipe");
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe(const std::string& operation) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error(operation + ": create pipe");
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  auto read_moved = above_std(std::move(read_end), operation);
  if (!read_moved) return read_moved.error();
  auto write_moved = above_std(std::move(write_end), operation);
  if (!write_moved) return write_moved.error();
  return Pipe{std::move(read_moved.value()), std::move(write_moved.value())};
}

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

struct Child {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

Result<Child> start_child(const ProcessSpec& spec, const std::string& operation) {
  if (has_nul(spec.program) || (spec.working_dir && has_nul(*spec.working_dir))) {
    return os_error(operation, EINVAL);
  }
  // exec resolves a relative program path in the child, after the change of
  // directory; the caller meant it relative to its own current directory.
  std::string program = spec.program;
  if (spec.working_dir && !program.empty() && program.front() != '/') {
    auto cwd = fs::current_directory();
    if (!cwd) return Error{cwd.error().kind, operation + ": " + cwd.error().operation,
                           cwd.error().code, cwd.error().message};
    program = fs::join(cwd.value(), program);
  }
  std::vector<std::string> argv_strings;
  argv_strings.push_back(spec.program);
  for (const std::string& arg : spec.args) {
    if (has_nul(arg)) {
      Error error = os_error(operation, EINVAL);
      error.message = "argument holds a NUL byte";
      return error;
    }
    argv_strings.push_back(arg);
  }
  auto env_strings = child_environment(spec.env_changes, operation);
  if (!env_strings) return env_strings.error();
  std::vector<char*> argv = c_array(argv_strings);
  std::vector<char*> envp = c_array(env_strings.value());

  std::lock_guard<std::mutex> lock(spawn_mutex());
  auto in = make_pipe(operation);
  if (!in) return in.error();
  auto out = make_pipe(operation);
  if (!out) return out.error();
  auto err = make_pipe(operation);
  if (!err) return err.error();

  SpawnActions actions;
  SpawnAttributes attr;
  if (!actions.ok() || !attr.ok()) return os_error(operation, ENOMEM);
  int rc = posix_spawn_file_actions_adddup2(actions.get(), in.value().read.get(), STDIN_FILENO);
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), out.value().write.get(), STDOUT_FILENO);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), err.value().write.get(), STDERR_FILENO);
  }
  if (rc == 0 && spec.working_dir) {
    rc = posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir->c_str());
  }
  if (rc == 0) rc = posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) rc = set_clean_signals(attr.get(), POSIX_SPAWN_SETPGROUP);
  if (rc != 0) return os_error(operation + ": prepare", rc);

  pid_t pid = -1;
  // glibc reports a failed exec or chdir in the child as the return value.
  rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return os_error(operation, rc);
  // The parent's copies of the child's ends go before the lock is released.
  // Standard input's write end goes too: the child reads end-of-file at once.
  in.value().read.reset();
  in.value().write.reset();
  out.value().write.reset();
  err.value().write.reset();
  return Child{pid, std::move(out.value().read), std::move(err.value().read)};
}

UniqueFd open_pidfd([[maybe_unused]] pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#endif
  return UniqueFd();
}

// Whether the child has ended, without reaping it: its pid, and so its
// process-group id, stays reserved until the final kill has been sent.
bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;  // ECHILD: nothing left to wait for
  }
  return info.si_pid != 0;
}

// One output stream's bytes, collected in blocks mapped straight from the
// system: growing never copies what was already read, and a block's memory goes
// back the moment it is unmapped. `take` copies everything into one string of
// the exact size, unmapping each block once copied, so the peak stays near the
// output's size plus one block (a doubling string would briefly hold two copies).
class BlockSink {
 public:
  BlockSink() = default;
  BlockSink(const BlockSink&) = delete;
  BlockSink& operator=(const BlockSink&) = delete;
  ~BlockSink() {
    for (Block& b : blocks_) ::munmap(b.data, kBlockSize);
  }

  // One read() into the free space of the last block: what read() returned.
  ssize_t read_from(int fd) {
    if (blocks_.empty() || blocks_.back().used == kBlockSize) add_block();
    Block& b = blocks_.back();
    const ssize_t got = ::read(fd, b.data + b.used, kBlockSize - b.used);
    if (got > 0) b.used += static_cast<std::size_t>(got);
    return got;
  }

  std::string take() {
    std::size_t size = 0;
    for (const Block& b : blocks_) size += b.used;
    std::string text;
    text.reserve(size);
    for (Block& b : blocks_) {
      text.append(b.data, b.used);
      ::munmap(b.data, kBlockSize);
    }
    blocks_.clear();
    return text;
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{4} << 20;
  struct Block {
    char* data;
    std::size_t used;
  };

  void add_block() {
    void* p = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    blocks_.push_back({static_cast<char*>(p), 0});
  }

  std::vector<Block> blocks_;
};

// Reads what is there (one read, so neither stream can starve the loop);
// closes the stream at its end or on a read error.
void read_some(UniqueFd& fd, BlockSink& sink) {
  const ssize_t got = sink.read_from(fd.get());
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    fd.reset();
  }
}

int poll_timeout(std::optional<Clock::time_point> wake, Clock::time_point now, bool short_wait) {
  long long ms = -1;
  if (wake) {
    const auto left = std::chrono::ceil<milliseconds>(*wake - now).count();
    ms = left < 0 ? 0 : left;
  }
  if (short_wait && (ms < 0 || ms > kPollInterval.count())) ms = kPollInterval.count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

#if defined(__linux__)
// Whether /proc shows a process of group `pgid` that has not yet died.
bool proc_shows_live_member(pid_t pgid) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return true;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (*name < '0' || *name > '9') continue;
    const std::string path = std::string("/proc/") + name + "/stat";
    UniqueFd stat_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat_fd.valid()) continue;
    char text[512];
    const ssize_t got = ::read(stat_fd.get(), text, sizeof text - 1);
    if (got <= 0) continue;
    const std::string_view stat(text, static_cast<std::size_t>(got));
    // "pid (comm) S ppid pgrp ..."; comm may hold anything, so parse from the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    const char* cursor = stat.data() + close + 3;
    const char* end = stat.data() + stat.size();
    long fields[2] = {0, 0};  // ppid, pgrp
    bool parsed = true;
    for (long& field : fields) {
      while (cursor < end && *cursor == ' ') ++cursor;
      auto [next, ec] = std::from_chars(cursor, end, field);
      if (ec != std::errc()) parsed = false;
      cursor = next;
    }
    if (parsed && fields[1] == pgid && state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}
#endif

bool group_has_live_member(pid_t pgid) {
  if (::kill(-pgid, 0) != 0) return false;  // ESRCH: the group is empty
#if defined(__linux__)
  // Members that died but wait to be reaped by their parent still count for
  // kill(); only a process that has not died yet matters here.
  return proc_shows_live_member(pgid);
#else
  return true;
#endif
}

// Sends SIGKILL to every process of the group (ESRCH, an empty group, is fine).
void end_group(pid_t pgid) { ::kill(-pgid, SIGKILL); }

// Waits, bounded by the grace period, until no process of the group is still
// running: SIGKILL takes effect when the victim is next scheduled, so on a
// busy machine a killed member can linger for a moment.
void wait_until_group_gone(pid_t pgid) {
  const auto give_up = Clock::now() + kGrace;
  while (group_has_live_member(pgid) && Clock::now() < give_up) {
    ::kill(-pgid, SIGKILL);  // a member may have been started just before the first kill
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace

RunResult run_process_with(const ProcessSpec& spec, ExitWatch watch) {
  const std::string operation = spec.working_dir
                                    ? "start " + spec.program + " in " + *spec.working_dir
                                    : "start " + spec.program;
  auto started = start_child(spec, operation);
  if (!started) return ProcessFailure{ProcessFailure::Stage::Start, started.error()};
  Child child = std::move(started.value());
  const pid_t pgid = child.pid;  // the child leads its own group

  UniqueFd pidfd = watch == ExitWatch::Auto ? open_pidfd(child.pid) : UniqueFd();
  for (UniqueFd* fd : {&child.out, &child.err}) {
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK);
#if defined(F_SETPIPE_SZ)
    // Larger pipes mean fewer wake-ups on both sides for a chatty child. Only a
    // tuning: refusal (the system's pipe size limit) changes nothing else.
    (void)::fcntl(fd->get(), F_SETPIPE_SZ, kPipeSize);
#endif
  }

  const auto started_at = Clock::now();
  const std::optional<std::uint64_t> ms = limit_millis(spec.time_limit);
  std::optional<Clock::time_point> deadline;
  if (ms) deadline = started_at + milliseconds(static_cast<milliseconds::rep>(*ms));

  ProcessOutput output;
  BlockSink out_sink;
  BlockSink err_sink;
  bool ended = false;  // the child has ended (not yet reaped)
  std::optional<Error> wait_error;
  for (;;) {
    const bool child_done = ended || output.timed_out;
    if (child_done && !child.out.valid() && !child.err.valid()) break;
    const auto now = Clock::now();
    if (!child_done && deadline && now >= *deadline) {
      // A zero limit still lets a child that has already ended count as ended.
      if (child_has_ended(child.pid)) {
        ended = true;
      } else {
        end_group(pgid);
        output.timed_out = true;
      }
      continue;
    }
    if (child_done && deadline && now >= *deadline + kGrace) break;

    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1, pid_index = -1;
    if (child.out.valid()) {
      out_index = static_cast<int>(count);
      fds[count++] = {child.out.get(), POLLIN, 0};
    }
    if (child.err.valid()) {
      err_index = static_cast<int>(count);
      fds[count++] = {child.err.get(), POLLIN, 0};
    }
    if (!child_done && pidfd.valid()) {
      pid_index = static_cast<int>(count);
      fds[count++] = {pidfd.get(), POLLIN, 0};
    }
    const std::optional<Clock::time_point> wake =
        !deadline ? std::nullopt : std::optional(child_done ? *deadline + kGrace : *deadline);
    const bool short_wait = !child_done && !pidfd.valid();
    const int ready = ::poll(fds, count, poll_timeout(wake, now, short_wait));
    if (ready < 0) {
      if (errno == EINTR) continue;
      wait_error = last_os_error("wait for " + spec.program);
      break;
    }
    if (out_index >= 0 && fds[out_index].revents != 0) read_some(child.out, out_sink);
    if (err_index >= 0 && fds[err_index].revents != 0) read_some(child.err, err_sink);
    if (pid_index >= 0 && fds[pid_index].revents != 0) ended = true;
    if (!child_done && !pidfd.valid() && !ended) ended = child_has_ended(child.pid);
  }

  // Whatever happened, nothing of the group outlives the run. The child is
  // still unreaped here, so the group id cannot have been reused.
  end_group(pgid);
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(child.pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0 && !wait_error) wait_error = last_os_error("wait for " + spec.program);
  wait_until_group_gone(pgid);

  if (wait_error) return ProcessFailure{ProcessFailure::Stage::Wait, *wait_error};
  if (WIFEXITED(status)) output.exit_code = static_cast<std::int32_t>(WEXITSTATUS(status));
  output.out = out_sink.take();
  output.err = err_sink.take();
  return output;
}

}  // namespace posix

RunResult run_process(const ProcessSpec& spec) {
  return posix::run_process_with(spec, posix::ExitWatch::Auto);
}

Result<std::uint32_t> spawn_detached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     bool inherit_std_streams) {
  using posix::SpawnActions;
  using posix::SpawnAttributes;
  const std::string operation = "start " + program;
  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  for (const std::string& text : argv_strings) {
    if (posix::has_nul(text)) return os_error(operation, EINVAL);
  }
  std::vector<char*> argv = posix::c_array(argv_strings);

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
  if (rc == 0) rc = posix::set_clean_signals(attr.get(), 0);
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
