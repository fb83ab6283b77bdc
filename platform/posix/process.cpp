// Child processes on POSIX, the system half of process.cpp: vfork and exec into
// a new process group (start_child.cpp), one poll() loop that drains both outputs and watches for
// the child's end, and a process-group kill that leaves nothing of the run
// behind.
//
// Reach: everything that stays in the child's process group is ended when the
// run is over, and the child itself wherever it went. A descendant that leaves
// the group (setsid, setpgid) is out of reach: it survives, and if it keeps the
// output pipes open, collection still stops at the bound process.cpp sets.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/output_os.h"
#include "platform/posix/process_calls.h"
#include "platform/posix/spawn_lock.h"
#include "platform/posix/start_child.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "platform/process_os.h"

extern char** environ;

namespace platform {
namespace posix {

std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

using process_os::Clock;
using std::chrono::milliseconds;

// Poll interval when the child's end cannot be watched through a pidfd.
constexpr milliseconds kPollInterval{10};
// Size asked for the output pipes (the default is 64 KiB; 1 MiB is the usual
// unprivileged maximum).
constexpr int kPipeSize = 1 << 20;

// The current environment with `changes` (checked by process.cpp) applied in
// order; nothing removed.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : changes) {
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

struct StdPipes {
  Pipe in;
  Pipe out;
  Pipe err;
};

Result<StdPipes> make_std_pipes(const std::string& operation) {
  auto in = make_pipe(operation);
  if (!in) return in.error();
  auto out = make_pipe(operation);
  if (!out) return out.error();
  auto err = make_pipe(operation);
  if (!err) return err.error();
  return StdPipes{std::move(in.value()), std::move(out.value()), std::move(err.value())};
}

struct Spawned {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

// Makes the pipes and starts the child, under the spawn lock; the parent's
// copies of the child's ends are closed before the lock is released.
Result<Spawned> spawn_child(const process_os::Launch& launch, std::vector<char*>& argv,
                            std::vector<char*>& envp) {
  const std::string& operation = launch.operation;
  std::lock_guard<std::mutex> lock(spawn_mutex());
  auto pipes = make_std_pipes(operation);
  if (!pipes) return pipes.error();
  StdPipes& p = pipes.value();
  const std::optional<std::string>& dir = launch.spec.working_dir;
  const ChildStart start{launch.executable.c_str(),
                         argv.data(),
                         envp.data(),
                         p.in.read.get(),
                         p.out.write.get(),
                         p.err.write.get(),
                         dir ? dir->c_str() : nullptr};
  auto pid = start_child(start, operation);
  if (!pid) return pid.error();
  // Standard input's write end goes too: the child reads end-of-file at once.
  p.in.read.reset();
  p.in.write.reset();
  p.out.write.reset();
  p.err.write.reset();
  return Spawned{pid.value(), std::move(p.out.read), std::move(p.err.read)};
}

// Non-blocking reads, and larger pipes: fewer wake-ups on both sides for a
// chatty child. The size is only a tuning: a refusal (the system's pipe size
// limit) changes nothing else.
void tune_output(UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
#if defined(F_SETPIPE_SZ)
  (void)::fcntl(fd.get(), F_SETPIPE_SZ, kPipeSize);
#endif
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

// What a read goes to when the stream's buffer is full, or not made yet: an
// empty stream, or one that ends just as its buffer fills, then makes no
// memory it would not use.
constexpr std::size_t kProbeBytes = 4096;

// Reads what is there (one read, so neither stream can starve the loop),
// straight into the stream's buffer; closes the stream at its end or on a read
// error. The error code of a failed read (not EAGAIN, not EINTR), else 0.
int read_some(const process_os::SystemCalls& calls, process_os::Stream stream, UniqueFd& fd,
              OutputBuffer& sink) {
  std::span<char> room = sink.free_space();
  char probe[kProbeBytes];
  const bool probing = room.empty();
  if (probing) room = std::span<char>(probe, sizeof probe);
  const ssize_t got = calls.read(stream, fd.get(), room.data(), room.size());
  if (got > 0) {
    const auto count = static_cast<std::size_t>(got);
    if (probing) {
      sink.append(room.first(count));
    } else {
      sink.commit(count);
    }
    return 0;
  }
  if (got == 0) {
    fd.reset();
    return 0;
  }
  const int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) return 0;
  fd.reset();
  return code;
}

// Milliseconds for poll() until `wake` (none: without limit), at most the poll
// interval with `short_wait`.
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
    // Built in place: reaping must not allocate (it runs while an exception,
    // perhaps out of memory, passes).
    char path[sizeof "/proc/" + sizeof entry->d_name + sizeof "/stat"];
    const std::size_t length = std::strlen(name);
    std::memcpy(path, "/proc/", 6);
    std::memcpy(path + 6, name, length);
    std::memcpy(path + 6 + length, "/stat", sizeof "/stat");
    UniqueFd stat_fd(::open(path, O_RDONLY | O_CLOEXEC));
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

// Waits, until `bound` at the most, until no process of the group is still
// running: SIGKILL takes effect when the victim is next scheduled, so on a
// busy machine a killed member can linger for a moment.
void wait_until_group_gone(pid_t pgid, Clock::time_point bound) {
  while (group_has_live_member(pgid) && Clock::now() < bound) {
    ::kill(-pgid, SIGKILL);  // a member may have been started just before the first kill
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace
}  // namespace posix

namespace process_os {

using posix::UniqueFd;

struct ChildTree::State {
  pid_t pid = -1;  // leads its own process group; unreaped until reap()
  std::string program;
  UniqueFd out;
  UniqueFd err;
  UniqueFd pidfd;  // invalid: the child's end is polled for
  OutputBuffer out_sink;
  OutputBuffer err_sink;
  const SystemCalls* calls = nullptr;
  std::optional<Error> lost;         // the first read that failed
  std::optional<Stream> over_limit;  // the first stream that passed the output limit

  // Whether a stream is still read: open, and not over the output limit. A
  // stream over it is left as it is, open, so that its writer blocks until
  // the tree is ended rather than ending on a failed write by itself.
  static bool collecting(const UniqueFd& fd, const OutputBuffer& sink) {
    return fd.valid() && !sink.over_limit();
  }

  // Reads what is ready on one stream and keeps its first failure.
  void read_stream(Stream stream, UniqueFd& fd, OutputBuffer& sink, const char* operation);

  // One poll() over the open outputs, and the pidfd with `watch_exit`: reads
  // what is ready. Whether the pidfd reported the child's end.
  Result<bool> poll_once(int timeout_ms, bool watch_exit);
};

Result<bool> ChildTree::State::poll_once(int timeout_ms, bool watch_exit) {
  pollfd fds[3];
  nfds_t count = 0;
  int out_index = -1, err_index = -1, pid_index = -1;
  if (collecting(out, out_sink)) {
    out_index = static_cast<int>(count);
    fds[count++] = {out.get(), POLLIN, 0};
  }
  if (collecting(err, err_sink)) {
    err_index = static_cast<int>(count);
    fds[count++] = {err.get(), POLLIN, 0};
  }
  if (watch_exit && pidfd.valid()) {
    pid_index = static_cast<int>(count);
    fds[count++] = {pidfd.get(), POLLIN, 0};
  }
  if (::poll(fds, count, timeout_ms) < 0) {
    if (errno == EINTR) return false;
    return last_os_error("wait for " + program);
  }
  if (out_index >= 0 && fds[out_index].revents != 0) {
    read_stream(Stream::Out, out, out_sink, kReadOutOperation);
  }
  if (err_index >= 0 && fds[err_index].revents != 0) {
    read_stream(Stream::Err, err, err_sink, kReadErrOperation);
  }
  return pid_index >= 0 && fds[pid_index].revents != 0;
}

void ChildTree::State::read_stream(Stream stream, UniqueFd& fd, OutputBuffer& sink,
                                   const char* operation) {
  const int code = posix::read_some(*calls, stream, fd, sink);
  if (code != 0 && !lost) lost = os_error(operation, code);
  if (sink.over_limit() && !over_limit) over_limit = stream;
}

void ChildTree::Free::operator()(State* state) const noexcept { delete state; }

Result<ChildTree> ChildTree::start(const Launch& launch) {
  std::vector<std::string> argv_strings{launch.spec.program};
  argv_strings.insert(argv_strings.end(), launch.spec.args.begin(), launch.spec.args.end());
  std::vector<std::string> env_strings = posix::child_environment(launch.spec.env_changes);
  std::vector<char*> argv = posix::c_array(argv_strings);
  std::vector<char*> envp = posix::c_array(env_strings);
  // Everything that allocates comes before the child exists: from then on,
  // nothing may throw until the handle owns it.
  std::unique_ptr<State, Free> state(new State);
  state->program = launch.spec.program;
  state->calls = &launch.calls;
  state->out_sink.set_limit(launch.spec.output_limit);
  state->err_sink.set_limit(launch.spec.output_limit);
  auto spawned = posix::spawn_child(launch, argv, envp);
  if (!spawned) return spawned.error();
  state->pid = spawned.value().pid;
  state->out = std::move(spawned.value().out);
  state->err = std::move(spawned.value().err);
  state->pidfd = UniqueFd(launch.calls.open_pidfd(state->pid));
  return ChildTree(std::move(state));
}

cleanup::ChildTreeId ChildTree::register_name() const noexcept { return state_->pid; }

Result<void> ChildTree::begin_collecting() {
  posix::tune_output(state_->out);
  posix::tune_output(state_->err);
  return {};
}

Result<Waited> ChildTree::wait_for_end(std::optional<Clock::time_point> deadline) {
  State& s = *state_;
  for (;;) {
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      return posix::child_has_ended(s.pid) ? Waited::Ended : Waited::Deadline;
    }
    const bool polling = !s.pidfd.valid();
    const Result<bool> exited = s.poll_once(posix::poll_timeout(deadline, now, polling), true);
    if (!exited) return exited.error();
    if (s.over_limit) return Waited::OutputLimit;
    if (exited.value() || (polling && posix::child_has_ended(s.pid))) return Waited::Ended;
  }
}

Result<void> ChildTree::collect_until(Clock::time_point bound) {
  State& s = *state_;
  while (State::collecting(s.out, s.out_sink) || State::collecting(s.err, s.err_sink)) {
    const auto now = Clock::now();
    if (now >= bound) break;
    if (auto r = s.poll_once(posix::poll_timeout(bound, now, false), false); !r) return r.error();
  }
  return {};
}

void ChildTree::end_tree() noexcept {
  if (reaped_) return;  // the ids may belong to others by now
  // The child is still unreaped, so neither its id nor its group's can have
  // been reused.
  ::kill(-state_->pid, SIGKILL);
  ::kill(state_->pid, SIGKILL);
}

void ChildTree::stop_collecting() noexcept {
  state_->out.reset();
  state_->err.reset();
  state_->pidfd.reset();
}

Result<ExitStatus> ChildTree::reap(Clock::time_point bound) {
  reaped_ = true;
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(state_->pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  std::optional<Error> error;
  if (reaped < 0) error = last_os_error("wait for " + state_->program);
  posix::wait_until_group_gone(state_->pid, bound);
  if (error) return *error;
  ExitStatus ended;
  if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

std::optional<Stream> ChildTree::over_limit() const noexcept { return state_->over_limit; }

OutputBytes ChildTree::take_out() { return state_->out_sink.take(); }
OutputBytes ChildTree::take_err() { return state_->err_sink.take(); }
Result<void> ChildTree::captured() const {
  if (state_->lost) return *state_->lost;
  return {};
}

const int kOutOfMemoryCode = ENOMEM;
const int kInvalidRequestCode = EINVAL;

ssize_t SystemCalls::read(Stream, int fd, void* buffer, std::size_t size) const {
  return ::read(fd, buffer, size);
}

int SystemCalls::open_pidfd([[maybe_unused]] pid_t pid) const {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

const SystemCalls& system_calls() noexcept {
  static const SystemCalls calls{};
  return calls;
}

bool relative_to_current_directory(const std::string& program) {
  return !program.empty() && program.front() != '/';
}

}  // namespace process_os

Result<void, std::string> check_startable(const std::string& program) {
  if (::access(program.c_str(), X_OK) != 0) {
    return "it cannot be executed: " + last_os_error("").describe();
  }
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "it cannot be read: " + last_os_error("").describe();
  char head[4] = {};
  ssize_t got = -1;
  do {
    got = ::read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  const Error read_error = last_os_error("");
  ::close(fd);
  if (got < 0) return "it cannot be read: " + read_error.describe();
  const std::string_view start(head, static_cast<std::size_t>(got));
  constexpr char kElf[] = {0x7f, 'E', 'L', 'F'};
  if (start.starts_with(std::string_view(kElf, sizeof kElf)) || start.starts_with("#!")) {
    return {};
  }
  return std::string(
      "it is neither an executable image nor a script with an interpreter line (#!)");
}

namespace process_os {

std::string_view signal_name(int number) noexcept {
  struct Named {
    int number;
    std::string_view name;
  };
  static constexpr Named kNames[] = {
      {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
      {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
      {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGSYS, "SIGSYS"},
  };
  for (const Named& named : kNames) {
    if (named.number == number) return named.name;
  }
  return {};
}

}  // namespace process_os

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace platform
