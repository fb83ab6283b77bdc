/*
 * Keeps the holder's identity in one atomic word, which ordinary holds and the abort path claim
 * through the same compare-exchange. Only the destructor of a hold frees it again.
 */
#include "runner/report/output_lock.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/thread.h"

namespace runner {
namespace {

// The holder's thread id plus one; 0 while free.
std::atomic<std::uint64_t> g_holder{0};

// Adding one keeps a thread id of 0 apart from the free state.
std::uint64_t self_token() noexcept { return platform::current_thread_id() + 1; }

// Acquire pairs with the destructor's release store, so a new holder sees the previous holder's
// writes.
bool try_take(std::uint64_t token) noexcept {
  std::uint64_t expected = 0;
  return g_holder.compare_exchange_strong(expected, token, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

}  // namespace

// Not reentrant: a second hold on the same thread would wait forever.
OutputLockHold::OutputLockHold() {
  const std::uint64_t token = self_token();
  while (!try_take(token)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OutputLockHold::~OutputLockHold() { g_holder.store(0, std::memory_order_release); }

bool take_output_lock_for_abort(std::chrono::milliseconds wait) noexcept {
  // Only clock reads, atomics and sleeps (clock_gettime and nanosleep on
  // POSIX, both async-signal-safe).
  const std::uint64_t token = self_token();
  // Without this check a thread that already holds the lock would wait for itself until the
  // deadline.
  if (g_holder.load(std::memory_order_relaxed) == token) return true;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!try_take(token)) {
    // Tested only after a failed attempt, so a wait of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace runner
