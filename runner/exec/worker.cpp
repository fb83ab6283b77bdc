#include "runner/exec/worker.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>
#include <variant>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "platform/cleanup.h"
#include "platform/crash.h"
#include "platform/io.h"
#include "runner/exec/capture.h"
#include "runner/exec/failure_notice.h"
#include "runner/check.h"
#include "runner/report/output_lock.h"
#include "runner/text/text.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// "{file}:{line}:{column}" of the test's registered position.
std::string registered_position(const TestCase& test) {
  std::string s(test.source_file);
  s += ':';
  s += decimal(static_cast<std::uint64_t>(test.start_line));
  s += ':';
  s += decimal(static_cast<std::uint64_t>(test.start_col));
  return s;
}

std::string location_suffix(const TestCase& test) {
  if (test.source_file.empty()) return {};
  return " at " + registered_position(test);
}

// Where the notice of a failure raised outside the check helpers points: the
// test's registered position.
std::string test_location(const TestCase& test) {
  if (test.source_file.empty()) return "<unknown>";
  return registered_position(test);
}

// The type of the exception being handled, demangled where the ABI allows.
std::string current_exception_type_name() {
#if defined(__GNUC__)
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    std::string name(demangled);
    std::free(demangled);
    return name;
  }
  std::free(demangled);
  return type->name();
#else
  return "unknown";
#endif
}

// What the running body is doing (set_step); a plain pointer, as a
// thread-local with a destructor would allocate on first use.
thread_local const char* tls_step = nullptr;

// "out of memory while STEP", or "out of memory" when no step was named or
// even that text cannot be made.
std::string out_of_memory_text() noexcept {
  constexpr std::string_view kText = "out of memory";
  try {
    if (tls_step == nullptr) return std::string(kText);
    std::string text(kText);
    text += " while ";
    text += tls_step;
    return text;
  } catch (const std::bad_alloc&) {
    return std::string(kText);  // short enough to need no allocation
  }
}

BodyResult raised_text_with_notice(const TestCase& test, std::string text) {
  capture::write_failure_notice(test_location(test), text);
  return BodyResult::raised_text(std::move(text));
}

// Points the calling thread's capture at a buffer while it lives.
class ThreadCaptureScope {
 public:
  explicit ThreadCaptureScope(capture::CaptureBuffer* buffer) {
    capture::set_thread_capture(buffer);
  }
  ThreadCaptureScope(const ThreadCaptureScope&) = delete;
  ThreadCaptureScope& operator=(const ThreadCaptureScope&) = delete;
  ~ThreadCaptureScope() { capture::set_thread_capture(nullptr); }
};

// Runs one test's body on the calling thread and puts its completed test on
// the queue. `reported` is set once the result is on the queue.
void run_worker_body(std::size_t id, const TestCase& test, const WorkerSettings& settings,
                     CompletionQueue& queue, bool& reported) {
  std::shared_ptr<capture::CaptureBuffer> buffer;
  if (!settings.no_capture) buffer = std::make_shared<capture::CaptureBuffer>();
  std::optional<std::chrono::nanoseconds> exec_time;
  std::optional<TestOutcome> outcome;
  {
    BodyResult body;
    {
      const ThreadCaptureScope scope(buffer.get());
      const Clock::time_point start = Clock::now();
      body = call_body(test);
      if (settings.timing) exec_time = Clock::now() - start;
    }
    outcome = determine_outcome(test, body, settings.timing, exec_time);
  }  // the failure's text goes before the captured output is copied
  std::string captured = buffer ? buffer->copy() : std::string();
  buffer.reset();
  queue.send(
      Completion{id, CompletedTest{test, std::move(*outcome), exec_time, std::move(captured)}});
  reported = true;
}

// The abort guard's state: the terminate handler it replaced.
std::terminate_handler previous_terminate = nullptr;

// Takes the report's output lock for good, so no report line follows, then
// writes the dying thread's captured bytes.
void write_captured_for_abort() noexcept {
  (void)take_output_lock_for_abort(kAbortOutputWait);
  capture::CaptureBuffer* buffer = capture::detach_thread_capture_for_abort();
  if (buffer == nullptr) return;
  (void)buffer->write_forever_for_abort();
}

// "\nthread '{name}' has overflowed its stack\n" on standard error, assembled
// without allocating (a name too long for the buffer is cut short).
void write_overflow_line() noexcept {
  char line[320];
  std::size_t size = 0;
  const auto put = [&](std::string_view part) {
    const std::size_t n = part.size() < sizeof line - size ? part.size() : sizeof line - size;
    std::memcpy(line + size, part.data(), n);
    size += n;
  };
  constexpr std::string_view kTail = "' has overflowed its stack\n";
  put("\nthread '");
  std::string_view name = capture::current_thread_name_for_abort();
  const std::size_t room = sizeof line - size - kTail.size();
  put(name.substr(0, room));
  put(kTail);
  platform::write_std_raw(platform::StdStream::Err, line, size);
}

// The abort path also ends what the run has started (tool trees, temporary
// directories) before the process dies.
void on_fatal_condition(platform::FatalCause cause) noexcept {
  write_captured_for_abort();
  if (cause == platform::FatalCause::StackOverflow) write_overflow_line();
  (void)platform::cleanup::clean_up_on_exit();
}

[[noreturn]] void on_terminate() {
  write_captured_for_abort();
  (void)platform::cleanup::clean_up_on_exit();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

void set_step(const char* step) noexcept { tls_step = step; }

std::size_t worker_stack_size(const EnvLookup& env) {
  const platform::EnvValue v = env(env_names::kMinStack);
  if (!v.present()) return kDefaultWorkerStackSize;
  const auto parsed = parse_unsigned(v.value);
  if (!parsed) return kDefaultWorkerStackSize;
  const std::uint64_t n = parsed.value();
  return n < kWorkerStackFloor ? kWorkerStackFloor : static_cast<std::size_t>(n);
}

TestOutcome determine_outcome(const TestCase& test, const BodyResult& body,
                              const std::optional<TimingOptions>& timing,
                              std::optional<std::chrono::nanoseconds> exec_time) {
  TestOutcome outcome = TestOutcome::passed();
  const bool raised = body.kind != BodyResult::Kind::Returned;
  switch (test.expected_failure.kind) {
    case ExpectedFailure::Kind::None:
      if (raised) outcome = TestOutcome::failed();
      break;
    case ExpectedFailure::Kind::Expected:
      if (!raised) {
        outcome =
            TestOutcome::failed_with("test did not panic as expected" + location_suffix(test));
      }
      break;
    case ExpectedFailure::Kind::ExpectedWithMessage: {
      const std::string_view expected = test.expected_failure.message;
      if (!raised) {
        outcome =
            TestOutcome::failed_with("test did not panic as expected" + location_suffix(test));
      } else if (body.kind == BodyResult::Kind::RaisedText) {
        if (body.payload.find(expected) == std::string::npos) {
          outcome = TestOutcome::failed_with(
              "panic did not contain expected string\n      panic message: " +
              quote_text(body.payload) + "\n expected substring: " + quote_text(expected));
        }
      } else {
        outcome = TestOutcome::failed_with(
            "expected panic with string value,\n found non-string value: `" + body.type_name +
            "`\n     expected substring: " + quote_text(expected));
      }
      break;
    }
  }
  if (outcome.kind == TestOutcome::Kind::Passed && timing && timing->fail_on_excess && exec_time &&
      *exec_time >= timing->limits_for(test.kind).critical) {
    outcome = TestOutcome::over_time_limit();
  }
  return outcome;
}

BodyResult call_body(const TestCase& test) {
  tls_step = nullptr;
  try {
    if (test.body != nullptr) capture::call_test_body(test.body);
    return BodyResult::returned();
  } catch (const TestFailure& failure) {
    return BodyResult::raised_text(failure.message());
  } catch (const std::bad_alloc&) {
    // The type's name says nothing to the reader; the step says where it was.
    return raised_text_with_notice(test, out_of_memory_text());
  } catch (const std::exception& e) {
    return raised_text_with_notice(test, e.what());
  } catch (const std::string& s) {
    return raised_text_with_notice(test, s);
  } catch (const char* s) {
    return raised_text_with_notice(test, s != nullptr ? s : "");
  } catch (...) {
    std::string type = current_exception_type_name();
    capture::write_failure_notice(test_location(test), "exception of type `" + type + "`");
    return BodyResult::raised_other(std::move(type));
  }
}

platform::Result<std::optional<Worker>> start_test(std::size_t id, const TestCase& test,
                                                   const WorkerSettings& settings,
                                                   const std::shared_ptr<CompletionQueue>& queue) {
  if (!settings.run_tests || test.ignored) {
    queue->send(Completion{id, CompletedTest{test, TestOutcome::ignored(), std::nullopt, {}}});
    return std::optional<Worker>();
  }

  auto state = std::make_shared<WorkerState>();
  // Made here, ahead of the body: a worker that cannot even report how it
  // ended (memory short) still sends this, so the run never waits for it. The
  // name the thread's notices carry lives in the closure as well.
  // Its section then says why it holds nothing else.
  CompletionQueue::Slot fallback =
      CompletionQueue::slot(Completion{id, CompletedTest{test, TestOutcome::failed(), std::nullopt,
                                                         std::string(capture::kDetailsLost)}});
  auto body = [id, test, settings, queue, state, name = std::string(test.name),
               fallback = std::move(fallback)]() mutable {
    platform::prepare_thread_for_fatal_handler();
    capture::set_thread_name(name);
    bool reported = false;
    try {
      run_worker_body(id, test, settings, *queue, reported);
    } catch (...) {
      if (reported) {
        state->failed_after_report.store(true);
      } else {
        queue->send(std::move(fallback));
      }
    }
  };
  platform::Result<platform::Thread> thread =
      platform::Thread::start(std::string(test.name), settings.stack_size, std::move(body));
  if (thread.ok()) {
    return std::optional<Worker>(Worker{std::move(thread).value(), std::move(state)});
  }
  if (thread.error().kind != platform::ErrorKind::WouldBlock) return thread.error();

  // No thread to be had: run the body here, to completion.
  bool reported = false;
  run_worker_body(id, test, settings, *queue, reported);
  return std::optional<Worker>();
}

TestOutcome join_worker(std::optional<Worker> worker, TestOutcome outcome) {
  if (!worker) return outcome;
  worker->thread.join();
  if (worker->state->failed_after_report.load() && outcome.kind == TestOutcome::Kind::Passed) {
    return TestOutcome::failed_with("panicked after reporting success");
  }
  return outcome;
}

AbortGuard::AbortGuard() {
  previous_terminate = std::set_terminate(on_terminate);
  platform::set_fatal_handler(on_fatal_condition);
}

AbortGuard::~AbortGuard() {
  platform::set_fatal_handler(nullptr);
  std::set_terminate(previous_terminate);
  previous_terminate = nullptr;
}

}  // namespace runner
