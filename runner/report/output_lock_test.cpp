#include "runner/report/output_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace runner {
namespace {

using std::chrono::milliseconds;

// The abort path takes the lock for good, so each scenario runs in a child
// process of its own; the exit status carries the verdict (0 means as expected).
#if defined(GTEST_HAS_DEATH_TEST) && GTEST_HAS_DEATH_TEST

// A writer that never lets go (stuck on a full pipe, say) delays the abort path
// only by the bounded wait.
int abort_path_gives_up_on_a_stuck_writer() {
  std::promise<void> held;
  std::promise<void> never;
  std::thread writer([&] {
    OutputLockHold hold;
    held.set_value();
    never.get_future().wait();
  });
  writer.detach();
  held.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  if (take_output_lock_for_abort(milliseconds(50))) return 1;
  if (std::chrono::steady_clock::now() - start < milliseconds(50)) return 2;
  return 0;
}

// The dying thread may itself be the writer: it must not wait for itself.
int abort_path_on_the_holding_thread_is_immediate() {
  OutputLockHold hold;
  return take_output_lock_for_abort(milliseconds(0)) ? 0 : 1;
}

// A writer that finishes hands the lock over; after that no writer gets it.
int abort_path_waits_for_a_writer_then_keeps_the_lock() {
  std::promise<void> held;
  std::promise<void> release;
  std::thread first([&] {
    OutputLockHold hold;
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(20));
    release.set_value();
  });
  const bool taken = take_output_lock_for_abort(milliseconds(60000));
  releaser.join();
  first.join();
  if (!taken) return 1;
  std::atomic<bool> wrote{false};
  std::thread late([&] {
    OutputLockHold hold;
    wrote.store(true);
  });
  late.detach();
  std::this_thread::sleep_for(milliseconds(100));
  return wrote.load() ? 2 : 0;
}

TEST(OutputLockDeathTest, AbortPathTakesTheLockWithABoundedWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int (*scenario)();
  };
  const Case cases[] = {
      {"stuck writer", abort_path_gives_up_on_a_stuck_writer},
      {"holding thread", abort_path_on_the_holding_thread_is_immediate},
      {"finishing writer", abort_path_waits_for_a_writer_then_keeps_the_lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(std::_Exit(c.scenario()), ::testing::ExitedWithCode(0), "");
  }
}

#endif

TEST(OutputLockTest, WritersTakeTurns) {
  // Two writers never hold the lock at once.
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto writer = [&] {
    for (int i = 0; i < 200; ++i) {
      OutputLockHold hold;
      if (inside.fetch_add(1) != 0) overlap.store(true);
      std::this_thread::yield();
      inside.fetch_sub(1);
    }
  };
  std::thread a(writer);
  std::thread b(writer);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
}

}  // namespace
}  // namespace runner
