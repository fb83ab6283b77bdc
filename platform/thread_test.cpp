#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#endif

namespace {

TEST(ThreadTest, RunsTheFunctionAndJoins) {
  int value = 0;
  auto thread = platform::Thread::start("fdi-worker", 0, [&] { value = 42; });
  ASSERT_TRUE(thread) << thread.error().describe();
  EXPECT_TRUE(thread.value().joinable());
  // join() orders the worker's write to `value` before the read below, so a plain int is enough.
  thread.value().join();
  EXPECT_FALSE(thread.value().joinable());
  EXPECT_EQ(value, 42);
}

TEST(ThreadTest, DetachedThreadRunsToCompletion) {
  std::promise<void> done;
  auto finished = done.get_future();
  auto thread = platform::Thread::start("fdi-detached", 0, [&] { done.set_value(); });
  ASSERT_TRUE(thread);
  thread.value().detach();
  EXPECT_FALSE(thread.value().joinable());
  // After detach() there is nothing to join, so the promise is the only sign that the body ran.
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The destructor rule: a Thread dropped or assigned over while its thread still
// runs lets that thread go on; the process is not ended and nothing blocks.
TEST(ThreadTest, ADroppedOrReplacedThreadIsDetachedAndRunsToCompletion) {
  // Both bodies block on this promise, which keeps their threads running while the Thread objects
  // are moved and destroyed.
  auto release = std::make_shared<std::promise<void>>();
  const std::shared_future<void> go = release->get_future().share();
  auto finished = std::make_shared<std::atomic<int>>(0);
  // The body owns what it uses: nothing here outlives the Threads.
  auto body = [go, finished] {
    go.wait();
    ++*finished;
  };
  {
    auto kept = platform::Thread::start("fdi-kept", 0, body);
    auto replaced = platform::Thread::start("fdi-replaced", 0, body);
    ASSERT_TRUE(kept && replaced);
    // The "fdi-replaced" thread loses its owner here, and `replaced` now owns the "fdi-kept"
    // thread.
    replaced.value() = std::move(kept.value());  // lets the thread it held go
    EXPECT_TRUE(replaced.value().joinable());
    EXPECT_FALSE(kept.value().joinable());
  }  // destroyed while joinable
  // Set only after both Threads are gone: an assignment or destructor that waited for its thread
  // would never let the test get this far.
  release->set_value();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished->load() < 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A count of 2 shows that both threads finished: the one assigned over and the one whose Thread
  // was destroyed.
  EXPECT_EQ(finished->load(), 2);
}

TEST(ThreadTest, ThreadIdsDifferBetweenThreadsAndStayTheSameWithinOne) {
  const std::uint64_t main_id = platform::current_thread_id();
  EXPECT_EQ(platform::current_thread_id(), main_id);
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  auto thread = platform::Thread::start("fdi-ids", 0, [&] {
    first = platform::current_thread_id();
    second = platform::current_thread_id();
  });
  ASSERT_TRUE(thread);
  thread.value().join();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, main_id);
  EXPECT_NE(first, 0u);
}

TEST(ThreadTest, ReportsAtLeastOneProcessor) {
  const unsigned count = platform::logical_processor_count();
  EXPECT_GE(count, 1u);
#if !defined(_WIN32)
  // Both count the processors this process may run on. On Windows the count
  // is the system's, which an affinity limit leaves as it is (Win32 tests).
  EXPECT_LE(count, std::max(1u, std::thread::hardware_concurrency()));
#endif
}

#if defined(__linux__)
// A thread kept to one of its processors (as `taskset` or a cpuset does) sizes
// its thread pool by that one.
TEST(ThreadTest, CountsOnlyTheProcessorsTheThreadMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0) << "sched_getaffinity: " << errno;
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "this thread runs on one processor";
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0) << "sched_setaffinity: " << errno;
  const unsigned kept = platform::logical_processor_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0) << "sched_setaffinity: " << errno;
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(platform::logical_processor_count(), static_cast<unsigned>(CPU_COUNT(&allowed)));
}

std::string own_name() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Returns 0 when the attributes cannot be read, which fails the caller's comparison, as each
// requested size is at least 1.
std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// Linux thread names hold 15 bytes plus a terminator. In the last case 13 letters and the two-byte
// "é" fill exactly 15, so only the "z" is lost.
TEST(ThreadTest, SetsTheOsNameTruncatedOnACharacterBoundary) {
  struct Case {
    std::string requested;
    std::string seen;
  };
  const Case cases[] = {
      {"short", "short"},
      {"exactly15_bytes", "exactly15_bytes"},
      {"scan_emits_file_drop_event", "scan_emits_file"},
      // "é" takes bytes 15 and 16: it is dropped whole instead of being split.
      {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},
      {"abcdefghijklm\xc3\xa9z", "abcdefghijklm\xc3\xa9"},
  };
  for (const Case& c : cases) {
    std::string seen;
    auto thread = platform::Thread::start(c.requested, 0, [&] { seen = own_name(); });
    ASSERT_TRUE(thread);
    thread.value().join();
    EXPECT_EQ(seen, c.seen) << c.requested;
  }
}

TEST(ThreadTest, GetsAtLeastTheRequestedStackSize) {
  // The sizes cover a request far below any usable stack, one that is not a whole number of pages,
  // and 8 MiB.
  for (std::size_t requested : {std::size_t{1}, std::size_t{100'001}, std::size_t{8} << 20}) {
    std::size_t seen = 0;
    auto thread = platform::Thread::start("fdi-stack", requested, [&] { seen = own_stack_size(); });
    ASSERT_TRUE(thread) << requested << ": " << thread.error().describe();
    thread.value().join();
    EXPECT_GE(seen, requested);
  }
}

// Each level keeps 4 KiB live, so 3000 levels need about 12 MiB: more than the
// usual 8 MiB default.
[[gnu::noinline]] std::size_t deep(std::size_t depth) {
  // volatile keeps the writes to both ends of the array from being optimized away.
  volatile char frame[4096];
  frame[0] = 1;
  frame[sizeof frame - 1] = 1;
  if (depth == 0) return frame[0];
  // The frame is read after the inner call returns, so it must stay live throughout the recursion.
  // Each level adds 1 and depth 0 returns 1, so deep(2) is 3.
  return deep(depth - 1) + static_cast<std::size_t>(frame[sizeof frame - 1]);
}

TEST(ThreadTest, DeepRecursionFitsInALargeRequestedStack) {
  std::size_t levels = 0;
  auto thread =
      platform::Thread::start("fdi-deep", std::size_t{64} << 20, [&] { levels = deep(3000); });
  ASSERT_TRUE(thread);
  thread.value().join();
  // Depths 3000 down to 0 make 3001 frames, each adding 1.
  EXPECT_EQ(levels, 3001u);
}
#endif

}  // namespace
