// Chains built with mkdirat and openat, each level through its parent's
// descriptor.
#include "bench/chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bench/bench_util.h"
#include "platform/error.h"

namespace bench {
namespace {

[[noreturn]] void fail_at(const std::string& what, std::uint64_t level, int code) {
  fail(platform::os_error(what + " at level " + decimal(level), code).describe());
}

// Closes the descriptor it holds when it is replaced or destroyed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(-1); }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

void make_chain_below(const std::string& root, std::uint64_t depth) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Descriptor dir(::open(root.c_str(), kFlags));
  if (dir.get() < 0) fail(platform::last_os_error("open " + root).describe());
  for (std::uint64_t level = 1; level <= depth; ++level) {
    if (::mkdirat(dir.get(), "d", 0700) != 0) fail_at("create a directory", level, errno);
    const int below = ::openat(dir.get(), "d", kFlags);
    if (below < 0) fail_at("open a directory", level, errno);
    dir.reset(below);
  }
}

}  // namespace bench
