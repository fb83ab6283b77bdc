// The queue on which workers hand completed tests to the main thread: many
// senders, one receiver, unbounded; a send never blocks. A completion can be
// put in its slot ahead of time, so that sending it later needs no memory.
#ifndef RUNNER_COMPLETION_QUEUE_H
#define RUNNER_COMPLETION_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runner/report/outcome.h"

namespace runner {

// What a worker hands back to the main thread.
struct CompletedTest {
  TestCase test;
  TestOutcome outcome;
  std::optional<std::chrono::nanoseconds> exec_time;
  std::string captured;
};

// A completed test with the id under which the run loop started it.
struct Completion {
  std::size_t id = 0;
  CompletedTest result;
};

class CompletionQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // One completion in a list node of its own.
  using Slot = std::list<Completion>;
  static Slot slot(Completion c) {
    Slot s;
    s.push_back(std::move(c));
    return s;
  }

  void send(Completion c) { send(slot(std::move(c))); }

  // Moves the slot's node onto the queue: no allocation.
  void send(Slot&& s) noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.splice(items_.end(), s);
    }
    ready_.notify_one();
  }

  // Waits without limit for the next completion.
  Completion receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    return pop_front();
  }

  // Waits until `deadline` at most; nullopt when nothing came in time.
  std::optional<Completion> receive_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_until(lock, deadline, [this] { return !items_.empty(); })) {
      return std::nullopt;
    }
    return pop_front();
  }

 private:
  Completion pop_front() {
    Completion c = std::move(items_.front());
    items_.pop_front();
    return c;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::list<Completion> items_;
};

}  // namespace runner

#endif  // RUNNER_COMPLETION_QUEUE_H
