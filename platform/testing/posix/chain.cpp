// Chains built with mkdirat and openat, each level through its parent's
// descriptor.
#include "platform/testing/chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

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

Result<void> make_chain(const std::string& root, std::uint64_t depth) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Descriptor dir(::open(root.c_str(), kFlags));
  if (dir.get() < 0) return last_os_error("open " + root);
  for (std::uint64_t level = 1; level <= depth; ++level) {
    const auto at_level = [level](const char* what) {
      return os_error(chain_detail::at_level(what, level), errno);
    };
    if (::mkdirat(dir.get(), "d", 0700) != 0) return at_level("create a directory");
    const int below = ::openat(dir.get(), "d", kFlags);
    if (below < 0) return at_level("open a directory");
    dir.reset(below);
  }
  return {};
}

}  // namespace platform
