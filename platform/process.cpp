// Running a child process: the policy shared by both systems. The checks on
// the request, the resolution of a relative program, the time limit, the bound
// on output collection and the order of the steps live here; the system halves
// (posix/process.cpp, win32/process.cpp) only make pipes, start, collect, wait,
// end the tree and reap.
//
// The collection rule: after the child has ended (by itself, or ended at the
// time limit or at the output limit), output is collected until both streams
// reach their end or the grace period has passed, whichever comes first, with
// or without a limit. A descendant that keeps the pipes open cannot hold the
// run longer. The tree is ended before the run returns, in every case, an
// exception included: the tree's handle ends and reaps it while the exception
// passes, and the run then fails with an error that names the step (an
// allocation failure reads "out of memory"). From its start to its reaping,
// the tree is in the process-wide clean-up register, so that leaving the
// process by any way ends it.
//
// The output limit: a stream is read into a buffer that keeps at most the
// limit's bytes and marks itself when the stream brings more (OutputBuffer);
// the halves stop reading such a stream (leaving its pipe open, so that the
// writer waits for the end rather than ending by itself) and report it at once,
// and the tree is then ended here as at the time limit. A run's result names the first stream
// that passed the limit.
//
// A stream that could not be collected in full (a read that failed, a buffer
// that could not grow) fails the run at the Wait stage: output that was lost
// is never handed over as if it were all the child wrote; the failure carries
// what had been read, for the record. The halves only report what failed
// (ChildTree::captured); the rule is here.
#include <charconv>
#include <exception>
#include <new>
#include <string_view>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/process_os.h"

namespace platform {
namespace process_os {
namespace {

// How long output is still collected after the child has ended, and how long
// the final end of the tree may take.
constexpr std::chrono::milliseconds kGrace{2000};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string operation_of(const ProcessSpec& spec) {
  return spec.working_dir ? "start " + spec.program + " in " + *spec.working_dir
                          : "start " + spec.program;
}

// What no child can be started with: a NUL in any text, an environment name
// that is empty or holds '='.
Result<void> check_request(const ProcessSpec& spec, const std::string& operation) {
  if (has_nul(spec.program) || (spec.working_dir && has_nul(*spec.working_dir))) {
    return invalid_request(operation, "the program or directory holds a NUL byte");
  }
  for (const std::string& arg : spec.args) {
    if (has_nul(arg)) return invalid_request(operation, "argument holds a NUL byte");
  }
  for (const auto& [name, value] : spec.env_changes) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return invalid_request(operation, "invalid environment variable name or value: " + name);
    }
  }
  return {};
}

// The program to start. A relative path is meant relative to the caller's
// current directory, but the child starts in its own working directory: such a
// path is made absolute first.
Result<std::string> resolve_program(const ProcessSpec& spec, const std::string& operation) {
  const std::string& program = spec.program;
  if (!spec.working_dir || !relative_to_current_directory(program)) return program;
  auto cwd = fs::current_directory();
  if (!cwd) {
    return Error{cwd.error().kind, operation + ": " + cwd.error().operation, cwd.error().code,
                 cwd.error().message};
  }
  return fs::join(cwd.value(), program);
}

ProcessFailure failure(ProcessFailure::Stage stage, Error error) {
  return ProcessFailure{stage, std::move(error), {}, {}};
}

// The operation that names the collection of a run's output.
std::string collect_operation(const std::string& program) {
  return "collect the output of " + program;
}

// What collecting the output of `program` failed on: "collect the output of
// P: read standard output: REASON", or "collect the output of P: REASON" for a
// cause that names no stream.
Error collect_error(const std::string& program, const Error& cause) {
  std::string operation = collect_operation(program);
  if (!cause.operation.empty()) operation += ": " + cause.operation;
  return Error{cause.kind, std::move(operation), cause.code, cause.message};
}

// A failure of the Wait stage, with what had been read of each stream: the
// tree is ended and collection stopped first (its handle then reaps it).
ProcessFailure collect_failure(ChildTree& tree, Error error) {
  tree.end_tree();
  tree.stop_collecting();
  ProcessFailure failed = failure(ProcessFailure::Stage::Wait, std::move(error));
  failed.out = tree.take_out();
  failed.err = tree.take_err();
  return failed;
}

OutputStream public_stream(Stream stream) {
  return stream == Stream::Out ? OutputStream::Stdout : OutputStream::Stderr;
}

// The rest of a started run: wait within the limits, end the tree at the
// time limit or as soon as a stream passes the output limit, collect for the
// grace period at most, end the tree, reap.
Result<ProcessOutput, ProcessFailure> wait_and_collect(ChildTree& tree, const ProcessSpec& spec) {
  std::optional<Clock::time_point> deadline;
  if (const auto ms = limit_millis(spec.time_limit)) {
    deadline = Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
  }
  ProcessOutput output;
  const Result<Waited> waited = tree.wait_for_end(deadline);
  if (!waited) return collect_failure(tree, waited.error());
  if (waited.value() != Waited::Ended) {
    tree.end_tree();
    output.timed_out = waited.value() == Waited::Deadline;
  }
  // The child has ended: what its descendants still write, for a while.
  if (auto r = tree.collect_until(Clock::now() + kGrace); !r) {
    return collect_failure(tree, r.error());
  }
  tree.end_tree();
  // What the ended tree left in the pipes.
  if (auto r = tree.collect_until(Clock::now() + kGrace); !r) {
    return collect_failure(tree, r.error());
  }
  tree.stop_collecting();
  tree.leave_register();
  const auto status = tree.reap(Clock::now() + kGrace);
  if (!status) return collect_failure(tree, status.error());
  if (const Result<void> captured = tree.captured(); !captured) {
    return collect_failure(tree, collect_error(spec.program, captured.error()));
  }
  static_cast<ExitStatus&>(output) = status.value();
  if (const auto over = tree.over_limit()) output.output_limit_stream = public_stream(*over);
  output.out = tree.take_out();
  output.err = tree.take_err();
  return output;
}

}  // namespace

std::optional<std::uint64_t> limit_millis(std::optional<std::chrono::nanoseconds> limit) {
  if (!limit) return std::nullopt;
  // Truncates towards zero; no nanosecond count overflows as milliseconds.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*limit).count();
  if (ms <= 0) return 0;
  if (ms >= (std::int64_t{1} << 32)) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

ChildTree::~ChildTree() {
  if (state_ == nullptr) return;
  if (!reaped_) {
    end_tree();
    stop_collecting();
    leave_register();
    try {
      (void)reap(Clock::now() + kGrace);
    } catch (...) {
      // Only the error's text could not be made: the child has been reaped.
    }
  }
  leave_register();
}

void ChildTree::enter_register(cleanup::Token starting) noexcept {
  cleanup::registered_child_tree_started(starting, register_name());
  registration_ = starting;
}

void ChildTree::leave_register() noexcept {
  if (registration_ != 0) cleanup::unregister_child_tree(std::exchange(registration_, 0));
}

namespace {

// The steps of a run, as far as it has come: what a failure names.
enum class Step { Start, Collect };

// The failure for an exception that left the steps of a run: the step's
// operation, and what the exception says.
ProcessFailure failure_of_exception(const ProcessSpec& spec, const std::string& operation,
                                    Step step) {
  using Stage = ProcessFailure::Stage;
  const Stage stage = step == Step::Start ? Stage::Start : Stage::Wait;
  std::string what = step == Step::Start ? operation : collect_operation(spec.program);
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return failure(stage, out_of_memory(std::move(what)));
  } catch (const std::exception& e) {
    return failure(stage, non_os_error(ErrorKind::Other, std::move(what), e.what()));
  } catch (...) {
    return failure(stage, non_os_error(ErrorKind::Other, std::move(what), "unknown exception"));
  }
}

Result<ProcessOutput, ProcessFailure> run_steps(const ProcessSpec& spec, const SystemCalls& calls,
                                                const std::string& operation, Step& step) {
  using Stage = ProcessFailure::Stage;
  if (auto checked = check_request(spec, operation); !checked) {
    return failure(Stage::Start, checked.error());
  }
  auto executable = resolve_program(spec, operation);
  if (!executable) return failure(Stage::Start, executable.error());
  // Entered before the child exists: an exit from here on waits for the start
  // and ends the tree, instead of missing a child it has not heard of yet.
  struct StartingEntry {
    cleanup::Token token = cleanup::register_starting_child_tree();
    ~StartingEntry() {
      if (token != 0) cleanup::unregister_child_tree(token);
    }
  } starting;
  auto started = ChildTree::start(Launch{spec, operation, std::move(executable).value(), calls});
  if (!started) return failure(Stage::Start, started.error());
  ChildTree& tree = started.value();
  // From here on, the tree's destructor ends and reaps whatever a failure or
  // an exception leaves.
  step = Step::Collect;
  tree.enter_register(std::exchange(starting.token, 0));
  if (auto r = tree.begin_collecting(); !r) return failure(Stage::ReaderThread, r.error());
  try {
    return wait_and_collect(tree, spec);
  } catch (...) {
    // What was read so far goes with the failure; the tree's handle ends
    // and reaps the tree.
    tree.end_tree();
    tree.stop_collecting();
    ProcessFailure failed = failure_of_exception(spec, operation, step);
    failed.out = tree.take_out();
    failed.err = tree.take_err();
    return failed;
  }
}

}  // namespace

Result<ProcessOutput, ProcessFailure> run(const ProcessSpec& spec, const SystemCalls& calls) {
  const std::string operation = operation_of(spec);
  Step step = Step::Start;
  try {
    return run_steps(spec, calls, operation, step);
  } catch (...) {
    return failure_of_exception(spec, operation, step);
  }
}

Error out_of_memory(std::string operation) {
  Error error = os_error(std::move(operation), kOutOfMemoryCode);
  error.message = "out of memory";
  return error;
}

Error invalid_request(std::string operation, std::string what) {
  Error error = os_error(std::move(operation), kInvalidRequestCode);
  error.message = std::move(what);
  return error;
}

}  // namespace process_os

namespace {

// What the common exception codes mean.
struct ExceptionName {
  std::uint32_t code;
  std::string_view name;
};
constexpr ExceptionName kExceptionNames[] = {
    {0xC0000005u, "access violation"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000025u, "noncontinuable exception"},
    {0xC000008Cu, "array bounds exceeded"},
    {0xC000008Eu, "floating-point division by zero"},
    {0xC0000094u, "integer division by zero"},
    {0xC0000095u, "integer overflow"},
    {0xC0000096u, "privileged instruction"},
    {0xC00000FDu, "stack overflow"},
    {0xC000013Au, "ended by Ctrl-C"},
    {0xC0000135u, "a DLL was not found"},
    {0xC0000139u, "an entry point was not found"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "stack buffer overrun"},
    {0xC0000417u, "invalid parameter passed to the C runtime"},
};

}  // namespace

std::string_view stream_name(OutputStream stream) {
  return stream == OutputStream::Stdout ? "stdout" : "stderr";
}

RunEnding ending_of(const ProcessOutput& output) {
  if (output.timed_out) return RunEnding::TimeLimit;
  if (output.output_limit_stream) return RunEnding::OutputLimit;
  if (output.signal) return RunEnding::Signal;
  if (output.exception) return RunEnding::Exception;
  if (output.exit_code) return RunEnding::ExitStatus;
  return RunEnding::NoExitStatus;
}

std::string describe_signal(int number) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  std::string text = "signal ";
  text.append(digits, ec == std::errc() ? end : digits);
  const std::string_view name = process_os::signal_name(number);
  if (!name.empty()) text.append(" (").append(name).append(")");
  return text;
}

std::string describe_exception(std::uint32_t code) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string text = "exception 0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(code >> shift) & 0xF];
  for (const ExceptionName& known : kExceptionNames) {
    if (known.code == code) text.append(" (").append(known.name).append(")");
  }
  return text;
}

Result<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec) {
  return process_os::run(spec, process_os::system_calls());
}

}  // namespace platform
