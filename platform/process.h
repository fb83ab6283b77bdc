// Running a child process with piped standard streams and a time limit; the
// current process's id.
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/output_bytes.h"

namespace platform {

struct ProcessSpec {
  std::string program;            // path of the executable, native form
  std::vector<std::string> args;  // arguments after the program name
  // Applied over the current process's environment, in order; a later entry
  // replaces an earlier one of the same name (names compare without case on
  // Windows). Nothing is removed.
  std::vector<std::pair<std::string, std::string>> env_changes;
  std::optional<std::string> working_dir;  // absent: the current directory
  // Absent: wait without limit. A limit of 2^32 ms or more also waits without
  // limit.
  std::optional<std::chrono::nanoseconds> time_limit;
  // The most bytes kept of each output stream. A stream that passes it ends
  // the run's whole tree at once, as the time limit does; its first
  // `output_limit` bytes are kept. Absent: no limit.
  std::optional<std::size_t> output_limit;
};

// An output stream of a child.
enum class OutputStream { Stdout, Stderr };

// How a child ended, as the system reports it.
struct ExitStatus {
  // The exit code; absent when the child ended without one (POSIX: killed by a
  // signal). On Windows a run ended at its limit reports 1.
  std::optional<std::int32_t> exit_code;
  // POSIX: the signal that ended the child, when one did.
  std::optional<int> signal;
  // Windows: the exception code the child ended with, when its exit code is
  // one (an NTSTATUS of error severity, 0xC0000000 and above, such as
  // 0xC0000005); exit_code then holds the same value.
  std::optional<std::uint32_t> exception;
};

// "stdout" or "stderr".
std::string_view stream_name(OutputStream stream);

// A completed run: how the child ended and what it wrote, the one account of
// it that callers keep and read (ending_of classifies the ending).
struct ProcessOutput : ExitStatus {
  OutputBytes out;         // everything written to standard output, in order
  OutputBytes err;         // everything written to standard error, in order
  bool timed_out = false;  // the limit expired and the tree was ended
  // The first stream that passed the output limit, when one did: the tree
  // was ended then (on Windows exit_code then reads 1), and that stream holds
  // exactly the limit's bytes. Set beside timed_out when a stream passed the
  // limit in the output collected after a stop at the time limit.
  std::optional<OutputStream> output_limit_stream;

  // What the child wrote to `stream`.
  const OutputBytes& bytes(OutputStream stream) const {
    return stream == OutputStream::Stdout ? out : err;
  }
};

// How a completed run ended, the first that applies: the run ended the tree
// at the time limit or at the output limit (whatever signal or exit code that
// stop itself caused), a signal killed the child, it ended with an exception
// code, with an exit status, or without one.
enum class RunEnding { TimeLimit, OutputLimit, Signal, Exception, ExitStatus, NoExitStatus };
RunEnding ending_of(const ProcessOutput& output);

// Whether a Windows exit code is an exception code (error severity).
constexpr bool is_exception_code(std::uint32_t code) { return code >= 0xC0000000u; }

// "signal 11 (SIGSEGV)": the signal's number and, when this system knows it,
// its name ("signal 77" otherwise).
std::string describe_signal(int number);

// "exception 0xC0000005 (access violation)": the code in eight upper-case hex
// digits and, for the common exception codes, what it means.
std::string describe_exception(std::uint32_t code);

// Why a run could not be completed.
struct ProcessFailure {
  enum class Stage {
    Start,         // the child could not be created (missing program, bad directory, ...)
    ReaderThread,  // a thread draining an output stream could not be started
    Wait,          // waiting for the child or collecting its output failed
  };
  Stage stage = Stage::Start;
  Error error;
  // Wait stage: what had been read of each stream when the run failed.
  OutputBytes out;
  OutputBytes err;
};

// Whether the existing regular file `program` can be started as a child, as
// far as that is cheap to see; if not, why not, as part of a sentence. POSIX:
// it is not executable by this process, or it is neither an executable image
// (ELF) nor a script with an interpreter line ("#!"). Windows: it is neither an
// executable image ("MZ") nor a command script (.bat, .cmd).
Result<void, std::string> check_startable(const std::string& program);

// Runs `spec` to completion:
//  1. the three standard streams become fresh pipes; standard input is closed
//     at once, so the child reads end-of-file;
//  2. the child starts in a new process group (POSIX) or job object (Windows),
//     under a process-wide lock, so that no child inherits another run's pipe
//     ends;
//  3. both outputs are drained concurrently while the child is waited for;
//  4. at the time limit, or as soon as an output stream passes the output
//     limit, the child's whole tree is ended (exit code 1 on Windows); a
//     stream is never kept beyond the limit;
//  5. after the child has ended (by itself or at the limit), output is
//     collected until both streams reach their end or a grace period of 2 s
//     has passed, with or without a limit, however long descendants hold the
//     pipes; then the tree is ended.
// When this returns, no process started by the run is left running (within the
// reach of the process group or job object). An exception raised inside the
// run (an allocation that fails, ...) ends and reaps the tree and becomes a
// failure that names the step's operation ("out of memory" for an allocation).
// While it runs, the child is in the process-wide clean-up register, and on
// Linux it is killed should the calling thread (or the whole process) end
// first. Invalid requests (a NUL in any text, an environment name that is
// empty or holds '=') fail at the Start stage without starting anything.
Result<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec);

// The id of the current process (getpid / GetCurrentProcessId).
std::uint32_t current_process_id();

}  // namespace platform

#endif  // PLATFORM_PROCESS_H
