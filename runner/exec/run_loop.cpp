/*
 * Runs or lists the selected tests on the main thread and turns each result into a log line, a
 * report entry and a count. run_selected_tests settles threads, colour, reporter, log file and
 * seed, then hands the tests to a TestRun, which starts them through start_test and takes the
 * results from one CompletionQueue. Serial and parallel runs both feed each completion to handle,
 * so the reporter, log and tally are touched by the receiving thread alone. A setup or I/O problem
 * leaves as FatalError or IoError, while failing tests show in the returned bool.
 */
#include "runner/exec/run_loop.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <variant>

#include "platform/terminal.h"
#include "platform/thread.h"
#include "runner/exec/completion_queue.h"
#include "runner/report/io_error.h"
#include "runner/report/reporter.h"
#include "runner/exec/selection.h"
#include "runner/text/text.h"
#include "runner/exec/worker.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// The leading space lets log_line append this directly after the test's name.
std::string time_annotation(std::chrono::nanoseconds t) {
  return " <" + seconds_fixed(t, 3) + "s>";
}

std::string outcome_log_text(const TestCase& test, const TestOutcome& outcome) {
  switch (outcome.kind) {
    case TestOutcome::Kind::Passed: return "ok";
    case TestOutcome::Kind::Failed: return "failed";
    case TestOutcome::Kind::FailedWithMessage: return "failed: " + outcome.message;
    case TestOutcome::Kind::Ignored:
      if (test.has_ignore_reason) return "ignored: " + std::string(test.ignore_reason);
      return "ignored";
    case TestOutcome::Kind::OverTimeLimit: return "failed (time limit exceeded)";
  }
  // Reached only if kind holds a value outside the enumerators; the switch returns for each of
  // those named.
  return "failed";
}

// Counts `done` and keeps its captured output (moved: a flood is not copied).
void update_tally(RunTally& tally, CompletedTest& done) {
  // Leaves done.captured moved from, so whoever needs the output must read it before this call.
  std::string captured = std::move(done.captured);
  switch (done.outcome.kind) {
    case TestOutcome::Kind::Passed:
      ++tally.passed;
      tally.not_failures.push_back({done.test, std::move(captured)});
      break;
    case TestOutcome::Kind::Failed:
      ++tally.failed;
      tally.failures.push_back({done.test, std::move(captured)});
      break;
    case TestOutcome::Kind::FailedWithMessage:
      ++tally.failed;
      // The message joins the captured text with no separator added: output "a\n" with message "b"
      // is kept as "a\nnote: b".
      captured += "note: " + done.outcome.message;
      tally.failures.push_back({done.test, std::move(captured)});
      break;
    case TestOutcome::Kind::Ignored:
      ++tally.ignored;
      tally.ignores.push_back({done.test, std::move(captured)});
      break;
    case TestOutcome::Kind::OverTimeLimit:
      ++tally.failed;
      // Tests over their time limit count in tally.failed but have a list of their own, so
      // failures can be shorter than failed: one plain failure and one overrun give failed 2 and
      // one entry in each list.
      tally.time_failures.push_back({done.test, std::move(captured)});
      break;
  }
}

// The tests of one run and the state the main thread keeps while running them.
class TestRun {
 public:
  // Keeps references to everything but the tests, so config, context, reporter, log and tally must
  // outlive the run. The stack size is worked out once here and applies to all its tests.
  TestRun(const RunConfig& config, const RunContext& context, Reporter& reporter, LogFile& log,
          RunTally& tally, std::vector<TestCase> tests)
      : config_(config),
        context_(context),
        reporter_(reporter),
        log_(log),
        tally_(tally),
        tests_(std::move(tests)),
        queue_(std::make_shared<CompletionQueue>()) {
    settings_.run_tests = config.run_tests;
    settings_.no_capture = config.no_capture;
    settings_.timing = config.time_options;
    settings_.stack_size = worker_stack_size(context.env);
  }

  // Tests still running after a fail-fast stop or an error are abandoned:
  // their threads run on unattended and their results are never taken.
  ~TestRun() {
    for (auto& [id, worker] : running_) {
      if (worker && worker->thread.joinable()) worker->thread.detach();
    }
  }

  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // Takes each result before starting the next test, so at most one is in running_. No deadline is
  // recorded, so this path gives no long-running warnings.
  void run_serial() {
    for (std::size_t id = 0; id < tests_.size(); ++id) {
      reporter_.test_start(tests_[id]);
      running_.emplace(id, start(id));
      if (handle(queue_->receive())) return;
    }
  }

  // Tops up to `threads` running tests, then handles one completion, which frees a place for the
  // next. With 3 tests and 2 threads, tests 0 and 1 start, and test 2 starts after either
  // finishes. `threads` must be at least 1: with 0 nothing would start and the wait would not end.
  void run_parallel(std::size_t threads) {
    std::size_t next = 0;
    while (!running_.empty() || next < tests_.size()) {
      while (running_.size() < threads && next < tests_.size()) {
        const std::size_t id = next++;
        const Clock::time_point deadline = Clock::now() + context_.warning_interval;
        reporter_.test_start(tests_[id]);
        // The completion may be queued before this entry exists. That does no harm, because this
        // same thread receives it, and does so only after the insertion.
        running_.emplace(id, start(id));
        warnings_.emplace_back(id, deadline);
      }
      if (handle(wait_for_completion())) return;
    }
  }

 private:
  std::optional<Worker> start(std::size_t id) {
    platform::Result<std::optional<Worker>> started = start_test(id, tests_[id], settings_, queue_);
    if (!started.ok()) {
      // Thrown before the entry is added to running_; the destructor then detaches the tests
      // started earlier.
      throw FatalError{"failed to spawn thread to run test: " + started.error().describe(),
                       std::source_location::current()};
    }
    return std::move(started).value();
  }

  // Waits for the next completed test, giving each test that is still running
  // at its deadline its one long-running warning.
  Completion wait_for_completion() {
    for (;;) {
      // No deadline is left once every started test's entry has been dropped, so the wait needs no
      // limit.
      if (warnings_.empty()) return queue_->receive();
      std::optional<Completion> done = queue_->receive_until(warnings_.front().second);
      const Clock::time_point now = Clock::now();
      // Runs after a completion as well as after a timeout, so a steady flow of results does not
      // hold back warnings that are due. With a 60 s interval, tests started at 0 s and 5 s come
      // due at 60 s and 65 s; a wake at 61 s takes the first entry only.
      while (!warnings_.empty() && warnings_.front().second <= now) {
        const std::size_t id = warnings_.front().first;
        warnings_.pop_front();
        // Entries of finished tests stay in warnings_ until their deadline; this lookup drops them
        // silently.
        if (running_.count(id) != 0) reporter_.timeout_warning(tests_[id]);
      }
      if (done) return std::move(*done);
    }
  }

  // Joins, logs, reports and counts one result. Returns whether the run must
  // stop now (fail fast).
  bool handle(Completion done) {
    // Taking the entry out frees the test's place in run_parallel and keeps its later deadline
    // from giving a warning.
    auto node = running_.extract(done.id);
    std::optional<Worker> worker;
    if (!node.empty()) worker = std::move(node.mapped());
    CompletedTest& result = done.result;
    // The outcome join_worker returns replaces the queued one before anything reads it, so log,
    // report, tally and the fail-fast decision agree.
    result.outcome = join_worker(std::move(worker), std::move(result.outcome));

    log_.write(log_line(result.test, result.outcome, result.exec_time));
    // Comes before update_tally, which moves the captured text away; the tally passed here does
    // not yet include this result.
    reporter_.test_result(result.test, result.outcome, result.exec_time, result.captured, tally_);
    update_tally(tally_, result);
    return result.outcome.is_failure() && config_.fail_fast;
  }

  const RunConfig& config_;
  const RunContext& context_;
  Reporter& reporter_;
  LogFile& log_;
  RunTally& tally_;
  std::vector<TestCase> tests_;
  WorkerSettings settings_;
  // Shared ownership lets an abandoned worker that holds a copy send its result after this object
  // is gone.
  std::shared_ptr<CompletionQueue> queue_;
  // Tests started and not yet handled, by index into tests_. The Worker may be absent, and the
  // entry still counts towards the thread limit.
  std::map<std::size_t, std::optional<Worker>> running_;
  // Test ids with their warning deadlines, earliest first: the interval is the same for each test
  // and the clock is steady, so appending keeps the order.
  std::deque<std::pair<std::size_t, Clock::time_point>> warnings_;
};

}  // namespace

// Throws IoError when the file cannot be created; file_ is set only on success.
void LogFile::open(const std::string& path) {
  platform::Result<platform::fs::FileWriter> file = platform::fs::FileWriter::create(path);
  if (!file.ok()) throw IoError(file.error());
  file_ = std::move(file).value();
}

void LogFile::write(std::string_view line) {
  // Without an opened file this does nothing, so callers need not check whether logging is on.
  if (!file_) return;
  platform::Result<void> written = file_->write(line);
  if (!written.ok()) throw IoError(written.error());
}

// One line per result, outcome first: a test t failing with message "boom" and no time gives
// "failed: boom t\n". A message containing line breaks is written as it is.
std::string log_line(const TestCase& test, const TestOutcome& outcome,
                     std::optional<std::chrono::nanoseconds> exec_time) {
  std::string line = outcome_log_text(test, outcome);
  line += " ";
  line.append(test.name);
  if (exec_time) line += time_annotation(*exec_time);
  line += "\n";
  return line;
}

// A variable that is set must parse to a number above 0, or the run ends with FatalError; there is
// no fallback to the processor count. When it is unset, an unknown count of 0 becomes 1.
std::size_t default_thread_count(const EnvLookup& env) {
  platform::EnvValue value = env(env_names::kTestThreads);
  if (value.present()) {
    const auto parsed = parse_unsigned(value.value);
    if (!parsed || parsed.value() == 0) {
      throw FatalError{std::string(env_names::kTestThreads) + " is `" + value.value +
                           "`, should be a positive integer.",
                       std::source_location::current()};
    }
    return static_cast<std::size_t>(parsed.value());
  }
  const unsigned processors = platform::logical_processor_count();
  return processors == 0 ? 1 : processors;
}

bool run_selected_tests(const RunConfig& config, const RunContext& context,
                        const std::vector<TestCase>& registered, OutputStream& out) {
  // The reporter (the default thread count is checked here first: a bad
  // thread-count variable stops the run before anything is written).
  const std::size_t configured_threads =
      config.test_threads ? *config.test_threads : default_thread_count(context.env);
  const bool colour = use_colour(apply_no_color(config.color, context.env(env_names::kNoColor)),
                                 config.no_capture, context.stdout_is_terminal);
  platform::ConsoleApi& console =
      context.console != nullptr ? *context.console : platform::system_console();
  // Declared before the reporter, which is given a reference to it, and so destroyed after it.
  std::unique_ptr<ConsoleWriter> writer = open_console_writer(out, context.env, console);
  std::unique_ptr<Reporter> reporter = config.format->run(ReporterSettings{
      .writer = *writer,
      .colour = colour,
      .parallel = configured_threads > 1,
      .timing = config.time_options,
      .show_output = config.show_output,
  });

  // The log file, created before the run starts.
  LogFile log;
  if (config.logfile) log.open(*config.logfile);

  // The tally, the start time and the selected tests.
  RunTally tally;
  const Clock::time_point start = Clock::now();
  std::vector<TestCase> tests = select_tests(config, registered);
  // Relies on select_tests returning no more tests than were registered, as the subtraction is
  // unsigned: 10 registered and 7 selected give 3.
  tally.filtered_out = registered.size() - tests.size();

  // The shuffle seed, then the run's start is reported.
  const auto seed_choice = choose_seed(config);
  // Two levels: an empty seed_choice is an error, while a valid one holding no seed means the
  // order is left unshuffled.
  if (!seed_choice) throw FatalError{"Failed to get system time", std::source_location::current()};
  const std::optional<std::uint64_t> seed = seed_choice.value();
  tally.total = tests.size();
  reporter->run_start(tally.total, seed);

  // The thread count (read afresh) and the order of the tests.
  const std::size_t threads =
      config.test_threads ? *config.test_threads : default_thread_count(context.env);
  if (seed) shuffle_order(*seed, tests);

  // The tests. The registry holds no benchmarks, so there is nothing to run
  // after them.
  {
    // The tests are moved in here, so tally.total had to be taken earlier. The enclosing block
    // ends the run, detaching leftover workers, before the totals are examined.
    TestRun run(config, context, *reporter, log, tally, std::move(tests));
    if (threads == 1) {
      run.run_serial();
    } else {
      run.run_parallel(threads);
    }
  }

  // The run time, a check that every selected test was accounted for, and
  // the summary.
  tally.run_time = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  // Skipped under fail-fast, where an early stop leaves selected tests uncounted.
  if (!config.fail_fast &&
      tally.passed + tally.failed + tally.ignored + tally.measured != tally.total) {
    throw FatalError{"internal error: the results do not add up to the number of tests run",
                     std::source_location::current()};
  }
  return reporter->run_finish(tally);
}

// Runs no test. Ignored tests are counted in both totals: 5 selected with 2 ignored give
// listed_tests 5 and listed_ignored 2. The log gets one line per test, without an outcome.
void list_selected_tests(const RunConfig& config, const std::vector<TestCase>& registered,
                         OutputStream& out) {
  PlainWriter writer(out);
  std::unique_ptr<ListingReporter> reporter = config.format->list(writer);
  LogFile log;
  if (config.logfile) log.open(*config.logfile);

  RunTally tally;
  reporter->discovery_start();
  for (const TestCase& test : select_tests(config, registered)) {
    ++tally.listed_tests;
    if (test.ignored) ++tally.listed_ignored;
    reporter->test_discovered(test, "test");
    log.write("test " + std::string(test.name) + "\n");
  }
  reporter->discovery_finish(tally);
}

}  // namespace runner
