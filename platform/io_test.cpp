/*
 * Checks the standard stream writers through a real pipe, except on Windows, where no test is
 * built. Standard output points at the pipe for one test's scope; the test writes, then either
 * reads back what arrived or closes the reading end beforehand to provoke the error.
 */
#include "platform/io.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <string>
#endif

namespace {

#if !defined(_WIN32)
// Points standard output at a pipe for one scope (nothing else may print meanwhile).
class RedirectedStdout {
 public:
  RedirectedStdout() {
    saved_ = ::dup(STDOUT_FILENO);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_ = fds[0];
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
  }
  ~RedirectedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    if (read_ >= 0) ::close(read_);
  }
  void close_reader() {
    ::close(read_);
    // Keeps the destructor from closing this number again, when another file may have it.
    read_ = -1;
  }
  // Non-blocking because standard output still holds the write end open: a blocking read of the
  // emptied pipe would never return.
  std::string drain() {
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(read_, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int saved_ = -1;
  int read_ = -1;
};

TEST(WriteStdTest, WritesEveryByte) {
  RedirectedStdout redirected;
  ASSERT_TRUE(platform::write_std(platform::StdStream::Out, "hello "));
  platform::write_std_raw(platform::StdStream::Out, "raw\n", 4);
  ASSERT_TRUE(platform::write_std(platform::StdStream::Out, std::string_view("\0x", 2)));
  EXPECT_EQ(redirected.drain(), std::string("hello raw\n\0x", 12));
}

TEST(WriteStdTest, AClosedPipeIsABrokenPipeErrorNotADeath) {
  // Has to come before the write, which would otherwise raise SIGPIPE and end the test program.
  platform::process_startup();
  RedirectedStdout redirected;
  redirected.close_reader();
  const platform::Result<void> result = platform::write_std(platform::StdStream::Out, "lost\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, platform::ErrorKind::BrokenPipe);
  EXPECT_NE(result.error().operation.find("standard output"), std::string::npos);
  // The raw writer ignores the error silently.
  platform::write_std_raw(platform::StdStream::Out, "lost\n", 5);
}
#endif

}  // namespace
