// What each system provides for run_process: the steps of a run that need the
// operating system (make pipes and start, collect output, wait, end the tree,
// reap). The checks, the time limit, the collection bound and the order of the
// steps are shared (process.cpp). Private to platform.
#ifndef PLATFORM_PROCESS_OS_H
#define PLATFORM_PROCESS_OS_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cleanup.h"
#include "platform/error.h"
#include "platform/process.h"

namespace platform::process_os {

using Clock = std::chrono::steady_clock;

// The output streams of a child.
enum class Stream { Out, Err };

// How waiting for a child ended.
enum class Waited {
  Ended,        // the child has ended
  Deadline,     // the deadline passed with the child still running
  OutputLimit,  // a stream passed the output limit (see OutputBuffer)
};

// The system calls a run reads its output and watches its child through
// (each system defines them: posix/process_calls.h, win32/process_calls.h).
// A run takes them from its caller; a caller may hand over others that stand
// in for the system's.
class SystemCalls;
// The system's own.
const SystemCalls& system_calls() noexcept;

// A run as the shared half hands it over: every text checked (no NUL, valid
// environment names), the program resolved.
struct Launch {
  const ProcessSpec& spec;
  std::string operation;   // "start P" or "start P in D": names the run in errors
  std::string executable;  // what to start: spec.program, made absolute if needed
  const SystemCalls& calls;
};

// A started child and everything it starts (POSIX: its process group;
// Windows: its job object), with the reading ends of its output pipes. The
// handle owns the tree: destroyed before it was reaped, it ends the tree, stops
// collecting, leaves the clean-up register and reaps the child, whatever
// failed or threw before.
class ChildTree {
 public:
  // Makes the pipes and starts the child in a tree of its own, under the
  // process-wide spawn lock, and closes the parent's copies of the child's
  // ends (standard input's write end too: the child reads end of file).
  // Each output is read into an OutputBuffer that keeps at most
  // launch.spec.output_limit bytes; reading a stream stops once it is over.
  static Result<ChildTree> start(const Launch& launch);

  ChildTree(ChildTree&& other) noexcept
      : state_(std::move(other.state_)),
        reaped_(other.reaped_),
        registration_(std::exchange(other.registration_, 0)) {}
  ChildTree& operator=(ChildTree&&) = delete;
  ~ChildTree();  // shared

  // Names the tree in the process-wide clean-up register, in the entry made
  // for it before the start (cleanup::register_starting_child_tree), so that
  // every way out of the process ends it (shared). A register swept meanwhile
  // ends it at once.
  void enter_register(cleanup::Token starting) noexcept;
  // Leaves the register (shared): after the last own end_tree, before reap,
  // which lets the tree's identity be reused.
  void leave_register() noexcept;

  // Starts draining both outputs (Windows: two reader threads).
  Result<void> begin_collecting();
  // Collects until the child has ended, `deadline` has passed with the child
  // still running, or a stream has passed the output limit; no deadline waits
  // without limit. A child that has ended by the deadline counts as ended.
  Result<Waited> wait_for_end(std::optional<Clock::time_point> deadline);
  // Collects until both outputs are at their end (a stream over the output
  // limit is at its end) or `bound` has passed.
  Result<void> collect_until(Clock::time_point bound);
  // The first stream that passed the output limit, if one has.
  std::optional<Stream> over_limit() const noexcept;
  // Ends every process of the tree, and the child itself should it have left
  // the tree. Errors are of no use here: an empty tree is fine.
  void end_tree() noexcept;
  // Stops collecting: what has not been read by now is left.
  void stop_collecting() noexcept;
  // Reaps the child (after end_tree) and waits, until `bound` at the most,
  // until nothing of the tree is still running. How it ended.
  Result<ExitStatus> reap(Clock::time_point bound);
  // The bytes collected from standard output and standard error.
  OutputBytes take_out();
  OutputBytes take_err();
  // Whether both streams were collected in full; else why not (the first
  // failure of either; its operation names the stream, e.g. "read standard
  // output"). An allocation that failed names no stream (empty operation), as
  // an exception raised during the run does not. A stream abandoned at the
  // collection bound is no failure.
  Result<void> captured() const;

 private:
  struct State;  // the system's handles (each implementation defines it)
  struct Free {
    void operator()(State* state) const noexcept;
  };
  explicit ChildTree(std::unique_ptr<State, Free> state) : state_(std::move(state)) {}
  // The tree as the clean-up register names it (POSIX: the process group;
  // Windows: the job handle).
  cleanup::ChildTreeId register_name() const noexcept;

  std::unique_ptr<State, Free> state_;
  bool reaped_ = false;
  cleanup::Token registration_ = 0;
};

// The system's codes for an allocation that failed and for an invalid
// parameter (ENOMEM and EINVAL; ERROR_NOT_ENOUGH_MEMORY and
// ERROR_INVALID_PARAMETER).
extern const int kOutOfMemoryCode;
extern const int kInvalidRequestCode;

// The operation that names a failed read of an output stream.
inline constexpr const char* kReadOutOperation = "read standard output";
inline constexpr const char* kReadErrOperation = "read standard error";

// The error for an allocation that failed during `operation`: the system's
// out-of-memory code, with "out of memory" as its message.
Error out_of_memory(std::string operation);

// The error for a request no child can be started with (EINVAL,
// ERROR_INVALID_PARAMETER), with `what` as its message.
Error invalid_request(std::string operation, std::string what);

// Whether the system would look `program` up relative to the current
// directory (POSIX: any path that does not start with '/'; Windows: a path with
// a separator that names neither a drive nor the root of one; a bare name is
// searched for by the system's own rules there).
bool relative_to_current_directory(const std::string& program);

// run_process through the system calls `calls`.
Result<ProcessOutput, ProcessFailure> run(const ProcessSpec& spec, const SystemCalls& calls);

// The name of POSIX signal `number` ("SIGSEGV"); empty when unknown, and
// always on Windows.
std::string_view signal_name(int number) noexcept;

// The time limit in whole milliseconds (truncated); nullopt for no limit,
// including limits of 2^32 ms or more. A negative limit is zero.
std::optional<std::uint64_t> limit_millis(std::optional<std::chrono::nanoseconds> limit);

}  // namespace platform::process_os

#endif  // PLATFORM_PROCESS_OS_H
