// POSIX-ONLY FLOOR. Only the files in bench/posix/ use operating-system headers:
// this one measures the operating system's own cost of posix_spawn, pipes, read and
// waitpid, which the project's launcher is compared against. CMake builds it
// only on UNIX.
#include "bench/spawn_floor.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

// Runs a child program through posix_spawn in one of three ways, with inherited streams, with
// three pipes or with one output pipe, and fills a FloorRun. The pipe variants share one order:
// make the pipes, record the child's descriptor changes in a SpawnSetup, spawn, close the parent's
// copies of the child's ends, read to the end, then reap. Fd owns each descriptor, so an early
// return closes what is still open. Failures come back as platform::Result errors, but after a
// spawn a read error is held until the child has been waited for.
extern char** environ;

namespace bench {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor and leave -1 behind.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Can be called repeatedly: -1 marks an empty Fd, so the destructor does nothing after an early
  // reset.
  void reset() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

platform::Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. The copies dup2 makes on 0, 1 and
  // 2 lack the flag and survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return platform::last_os_error("create pipe");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (initialised_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  platform::Result<void> init() {
    const int rc = ::posix_spawn_file_actions_init(&actions_);
    if (rc != 0) return platform::os_error("posix_spawn_file_actions_init", rc);
    initialised_ = true;
    return {};
  }
  // Only records the step; posix_spawn carries out the recorded actions in the child, in the order
  // they were added.
  platform::Result<void> dup2(int fd, int target) {
    const int rc = ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
    if (rc != 0) return platform::os_error("posix_spawn_file_actions_adddup2", rc);
    return {};
  }
  platform::Result<void> open_null(int target, int flags) {
    const int rc = ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
    if (rc != 0) return platform::os_error("posix_spawn_file_actions_addopen", rc);
    return {};
  }
  // Null until init has succeeded, which makes posix_spawn leave the child's streams as inherited;
  // floor_spawn_wait relies on this.
  const posix_spawn_file_actions_t* actions() const { return initialised_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool initialised_ = false;
};

platform::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                              const SpawnSetup& setup) {
  std::vector<char*> argv;
  // Two extra slots hold the program name and the closing null: three arguments make five
  // pointers.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so rc is reported and not errno. It takes program
  // as a path, without searching PATH.
  const int rc =
      ::posix_spawn(&pid, program.c_str(), setup.actions(), nullptr, argv.data(), environ);
  if (rc != 0) return platform::os_error("posix_spawn " + program, rc);
  return pid;
}

// Reaps the child into `run`: its exit code and its page faults.
platform::Result<void> wait_for(pid_t pid, FloorRun& run) {
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) == -1) {
    if (errno != EINTR) return platform::last_os_error("wait4");
  }
  // A child that exits with 3 gives 3; one killed by a signal has no exit code and gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.page_faults =
      static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
  return {};
}

// A result of 0 means end of stream, so size must be above zero. The read may return fewer bytes
// than asked, and one interrupted by a signal is retried.
platform::Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return platform::last_os_error("read pipe");
  }
}

// Reads both pipes until both reach their end, counting the bytes.
platform::Result<void> drain_both(int out, int err, std::uint64_t& bytes) {
  char buffer[65536];
  // Both pipes are watched together because a child blocked on a full error pipe would never
  // finish its output.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) == -1) {
      if (errno == EINTR) continue;
      return platform::last_os_error("poll");
    }
    for (auto& p : fds) {
      // Any event leads to a read, not just POLLIN: a hang-up may arrive alone, and the read
      // returning 0 is what ends that stream.
      if (p.fd < 0 || p.revents == 0) continue;
      auto n = read_some(p.fd, buffer, sizeof buffer);
      if (!n) return n.error();
      if (n.value() == 0) {
        p.fd = -1;  // poll ignores negative descriptors
        --open_streams;
      } else {
        bytes += n.value();
      }
    }
  }
  return {};
}

}  // namespace

bool floor_available() { return true; }

platform::Result<FloorRun> floor_spawn_wait(const std::string& program,
                                            const std::vector<std::string>& args) {
  SpawnSetup setup;
  auto pid = spawn(program, args, setup);
  if (!pid) return pid.error();
  FloorRun run;
  if (auto reaped = wait_for(pid.value(), run); !reaped) return reaped.error();
  return run;
}

platform::Result<FloorRun> floor_spawn_collect(const std::string& program,
                                               const std::vector<std::string>& args) {
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();
  SpawnSetup setup;
  if (auto r = setup.init(); !r) return r.error();
  if (auto r = setup.dup2(in.value().read.get(), 0); !r) return r.error();
  if (auto r = setup.dup2(out.value().write.get(), 1); !r) return r.error();
  if (auto r = setup.dup2(err.value().write.get(), 2); !r) return r.error();
  auto pid = spawn(program, args, setup);
  if (!pid) return pid.error();
  in.value().read.reset();
  in.value().write.reset();
  // While this process holds a write end, the matching read end never reports its end and
  // drain_both would wait forever.
  out.value().write.reset();
  err.value().write.reset();

  FloorRun run;
  auto drained = drain_both(out.value().read.get(), err.value().read.get(), run.bytes);
  // Closing our ends lets a child still writing see a broken pipe and end.
  out.value().read.reset();
  err.value().read.reset();
  // Reaped even when draining failed, so that no zombie remains; the drain error is then the one
  // reported first.
  auto reaped = wait_for(pid.value(), run);
  if (!drained) return drained.error();
  if (!reaped) return reaped.error();
  return run;
}

platform::Result<FloorRun> floor_read_one_pipe(const std::string& program,
                                               const std::vector<std::string>& args,
                                               std::size_t buffer_size, Keep keep,
                                               std::size_t expected) {
  auto out = make_pipe();
  if (!out) return out.error();
  SpawnSetup setup;
  if (auto r = setup.init(); !r) return r.error();
  if (auto r = setup.open_null(0, O_RDONLY); !r) return r.error();
  // With standard error off the pipes, only one stream needs reading, so a blocking loop does
  // without poll.
  if (auto r = setup.open_null(2, O_WRONLY); !r) return r.error();
  if (auto r = setup.dup2(out.value().write.get(), 1); !r) return r.error();
  auto pid = spawn(program, args, setup);
  if (!pid) return pid.error();
  out.value().write.reset();

  FloorRun run;
  // Up to expected bytes are then appended without reallocation; a longer output still fits, but
  // makes the string grow.
  if (keep == Keep::Reserved) run.kept.reserve(expected);
  // Plain new leaves the bytes uninitialised, where std::make_unique would spend time zeroing
  // them.
  const std::unique_ptr<char[]> buffer(new char[buffer_size]);
  platform::Result<void> drained;
  for (;;) {
    auto n = read_some(out.value().read.get(), buffer.get(), buffer_size);
    if (!n) {
      drained = n.error();
      break;
    }
    if (n.value() == 0) break;
    run.bytes += n.value();
    if (keep != Keep::Drop) run.kept.append(buffer.get(), n.value());
  }
  // Closed before the wait: after a failed read, a child still writing would otherwise block on a
  // full pipe and never exit.
  out.value().read.reset();
  auto reaped = wait_for(pid.value(), run);
  if (!drained) return drained.error();
  if (!reaped) return reaped.error();
  return run;
}

}  // namespace bench
