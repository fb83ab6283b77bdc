// Test workers: starting a test, running its body with capture and timing,
// determining its outcome, joining its thread, and the abort guard.
#ifndef RUNNER_WORKER_H
#define RUNNER_WORKER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/thread.h"
#include "runner/exec/completion_queue.h"
#include "runner/cli/config.h"
#include "runner/report/outcome.h"
#include "runner/test_case.h"

namespace runner {

// Stack size of a worker thread unless SUITE_MIN_STACK says otherwise.
inline constexpr std::size_t kDefaultWorkerStackSize = 2097152;

// The least stack a worker thread gets, whatever SUITE_MIN_STACK says: what
// the suite's cases and the runner's failure path use, with a wide margin.
inline constexpr std::size_t kWorkerStackFloor = 262144;

// The worker stack size: SUITE_MIN_STACK when it holds a decimal number (raised
// to kWorkerStackFloor when below it), else kDefaultWorkerStackSize. Read anew
// on each call: a run reads it once, as it starts, and keeps it in its
// WorkerSettings for every worker it starts.
std::size_t worker_stack_size(const EnvLookup& env);

struct WorkerSettings {
  bool run_tests = true;    // off: every test completes as Ignored
  bool no_capture = false;  // bodies print straight to the console
  std::optional<TimingOptions> timing;
  std::size_t stack_size = kDefaultWorkerStackSize;
};

// What a body did.
struct BodyResult {
  enum class Kind { Returned, RaisedText, RaisedOther };
  Kind kind = Kind::Returned;
  std::string payload;    // RaisedText: the failure's text
  std::string type_name;  // RaisedOther: the type of what was raised

  static BodyResult returned() { return {}; }
  static BodyResult raised_text(std::string text) {
    return {Kind::RaisedText, std::move(text), {}};
  }
  static BodyResult raised_other(std::string type) {
    return {Kind::RaisedOther, {}, std::move(type)};
  }
};

// Turns what the body did into the test's outcome: the expected-failure rules,
// then the time check (Passed becomes OverTimeLimit when fail_on_excess is set
// and `exec_time` reached the critical time of the test's kind).
TestOutcome determine_outcome(const TestCase& test, const BodyResult& body,
                              const std::optional<TimingOptions>& timing,
                              std::optional<std::chrono::nanoseconds> exec_time);

// Runs the body, catching everything it raises. A raised TestFailure has
// already written its notice; for anything else the notice is written here,
// located at the test's registered position.
BodyResult call_body(const TestCase& test);

// Shared between a worker thread and the main thread that joins it.
struct WorkerState {
  // Something escaped the worker after it had put its result on the queue.
  std::atomic<bool> failed_after_report{false};
};

// A test's worker thread.
struct Worker {
  platform::Thread thread;
  std::shared_ptr<WorkerState> state;
};

// Starts `test` under `id`: an ignored test (or any test while run tests is
// off) is put on the queue at once as Ignored; otherwise the body runs on a new
// thread named after the test. When the system refuses the thread because of a
// limit (WouldBlock) the body runs on the calling thread, to completion, and no
// worker is returned. Any other thread error is returned.
platform::Result<std::optional<Worker>> start_test(std::size_t id, const TestCase& test,
                                                   const WorkerSettings& settings,
                                                   const std::shared_ptr<CompletionQueue>& queue);

// Waits for the worker's thread, if any, and returns the outcome, replaced by
// FailedWithMessage("panicked after reporting success") when the thread failed
// after reporting Passed.
TestOutcome join_worker(std::optional<Worker> worker, TestOutcome outcome);

// While alive, a failure that cannot be unwound (std::terminate, a fatal
// signal or unhandled system exception) first writes the failing thread's
// captured output to standard output, then proceeds as before. The previous
// behaviour is restored on destruction. One guard at a time.
class AbortGuard {
 public:
  AbortGuard();
  ~AbortGuard();
  AbortGuard(const AbortGuard&) = delete;
  AbortGuard& operator=(const AbortGuard&) = delete;
};

}  // namespace runner

#endif  // RUNNER_WORKER_H
