// Child processes on the Win32 API.
//
// A run: pipes for the three standard streams (standard output and standard
// error are named pipes read with overlapped I/O, so that reading can be
// abandoned when descendants keep them open), CreateProcessW suspended under
// the process-wide spawn lock with an explicit list of the handles to inherit,
// the child put into a job object of its own and resumed, two reader threads,
// a wait with the time limit, and at the limit the whole job ended with exit
// code 1. Nothing the run started outlives it: the job is ended before the run
// returns, and it is also set to end everything when its last handle closes.
#include <windows.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::Handle;

// Held while inheritable handles exist for a child about to be created, so
// that no other child inherits them.
std::mutex& spawn_mutex() {
  static std::mutex m;
  return m;
}

// How long descendants that keep the output pipes open after the child has
// ended (or after the limit) may go on writing before the output is cut off.
constexpr DWORD kOutputGraceMs = 2000;

Error invalid_parameter(std::string operation) {
  return os_error(std::move(operation), ERROR_INVALID_PARAMETER);
}

// The read end (overlapped, not inheritable) and the write end (inheritable,
// for the child) of a fresh pipe for one output stream.
struct OutputPipe {
  Handle read;
  Handle write;
};

Result<OutputPipe> make_output_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  for (int attempt = 0;; ++attempt) {
    unsigned char random[8];
    if (auto r = fs::os_random(random, sizeof random); !r) return r.error();
    std::string name = "\\\\.\\pipe\\fdi-run-";
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, GetCurrentProcessId());
    (void)ec;
    name.append(buf, end);
    name += '-';
    for (unsigned char b : random) {
      static constexpr char kHex[] = "0123456789abcdef";
      name += kHex[b >> 4];
      name += kHex[b & 15];
    }
    const std::wstring wname = win32::to_wide(name);
    Handle server(CreateNamedPipeW(
        wname.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr));
    if (!server.valid()) {
      const DWORD code = GetLastError();
      if ((code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) && attempt < 8) continue;
      return os_error("create pipe " + name, code);
    }
    Handle client(CreateFileW(wname.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!client.valid()) return last_os_error("open pipe " + name);
    return OutputPipe{std::move(server), std::move(client)};
  }
}

// The explicit list of handles a child inherits.
class InheritList {
 public:
  Result<void> init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return last_os_error("initialize process attributes");
    }
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_os_error("set the handles to inherit");
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  ~InheritList() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

std::optional<std::wstring> working_dir_of(const std::optional<std::string>& dir) {
  if (!dir) return std::nullopt;
  std::wstring w = win32::to_wide(*dir);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

// Creates the process suspended with the given standard handles, which must be
// inheritable; the caller holds the spawn lock.
Result<PROCESS_INFORMATION> create_process(const std::string& program, std::wstring& command_line,
                                           const wchar_t* environment,
                                           const std::optional<std::wstring>& working_dir,
                                           HANDLE in, HANDLE out, HANDLE err, DWORD flags) {
  InheritList inherit;
  std::vector<HANDLE> handles{in};
  if (out != in) handles.push_back(out);
  if (err != in && err != out) handles.push_back(err);
  if (auto r = inherit.init(std::move(handles)); !r) return r.error();

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = inherit.get();

  // A path names exactly that file; a bare name is searched for as the
  // system does.
  const bool is_path = program.find_first_of("\\/") != std::string::npos;
  const std::wstring application = win32::to_wide(program);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(is_path ? application.c_str() : nullptr, command_line.data(), nullptr,
                      nullptr, TRUE,
                      flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      const_cast<wchar_t*>(environment),
                      working_dir ? working_dir->c_str() : nullptr, &si.StartupInfo, &pi)) {
    const DWORD code = GetLastError();
    if (code == ERROR_DIRECTORY && working_dir &&
        GetFileAttributesW(working_dir->c_str()) == INVALID_FILE_ATTRIBUTES) {
      // "The directory name is invalid" hides the cause: the directory is
      // not there.
      return last_os_error("start " + program + " in " + win32::to_utf8(*working_dir));
    }
    return os_error("start " + program, code);
  }
  return pi;
}

// Drains one output pipe into `data` until its end, or until `cancel` is set.
struct Reader {
  HANDLE pipe = nullptr;
  HANDLE cancel = nullptr;
  std::string data;
  bool failed = false;
};

DWORD WINAPI reader_main(LPVOID param) noexcept {
  auto* r = static_cast<Reader*>(param);
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) {
    r->failed = true;
    return 0;
  }
  std::unique_ptr<char[]> buf(new (std::nothrow) char[65536]);
  if (!buf) {
    r->failed = true;
    return 0;
  }
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ResetEvent(event.get());
    DWORD got = 0;
    BOOL ok = ReadFile(r->pipe, buf.get(), 65536, nullptr, &ov);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    bool cancelled = false;
    if (ok || code == ERROR_IO_PENDING) {
      if (!ok) {
        HANDLE waits[2] = {event.get(), r->cancel};
        const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0) {
          // Cancelled (or the wait broke): stop the read and keep what it got.
          cancelled = true;
          CancelIoEx(r->pipe, &ov);
        }
      }
      ok = GetOverlappedResult(r->pipe, &ov, &got, TRUE);
      code = ok ? ERROR_SUCCESS : GetLastError();
    }
    if (ok) {
      r->data.append(buf.get(), got);
      if (cancelled) return 0;
      continue;
    }
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || cancelled ||
        code == ERROR_OPERATION_ABORTED) {
      return 0;  // end of stream, or abandoned
    }
    r->failed = true;
    return 0;
  }
}

// Ends every process in the job; errors are of no use here (an empty or ended
// job is fine).
void end_job(HANDLE job) { TerminateJobObject(job, 1); }

// Stops both readers: first lets them drain for the grace period, then ends
// the job (its processes hold the pipes), then cancels what still blocks.
void finish_readers(HANDLE job, HANDLE cancel, const HANDLE* threads, DWORD count,
                    DWORD wait_ms) {
  if (count == 0) return;
  if (WaitForMultipleObjects(count, threads, TRUE, wait_ms) != WAIT_TIMEOUT) return;
  end_job(job);
  if (WaitForMultipleObjects(count, threads, TRUE, kOutputGraceMs) != WAIT_TIMEOUT) return;
  // Something outside the job still holds a pipe open.
  SetEvent(cancel);
  WaitForMultipleObjects(count, threads, TRUE, INFINITE);
}

}  // namespace

RunResult run_process(const ProcessSpec& spec) {
  auto start_failure = [](Error e) { return ProcessFailure{ProcessFailure::Stage::Start, std::move(e)}; };

  auto command_line = win32::build_command_line(spec.program, spec.args);
  if (!command_line) return start_failure(invalid_parameter("start " + spec.program + ": an argument cannot be passed on a command line"));
  std::optional<std::wstring> environment;
  {
    wchar_t* current = GetEnvironmentStringsW();
    if (current == nullptr) return start_failure(last_os_error("read the environment"));
    environment = win32::build_environment_block(current, spec.env_changes);
    FreeEnvironmentStringsW(current);
  }
  if (!environment) return start_failure(invalid_parameter("start " + spec.program + ": invalid environment variable"));
  const auto working_dir = working_dir_of(spec.working_dir);

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return start_failure(last_os_error("create job object"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return start_failure(last_os_error("set job object limits"));
  }

  Handle stdin_read, stdin_write, process, thread;
  OutputPipe out_pipe, err_pipe;
  {
    std::lock_guard lock(spawn_mutex());
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return start_failure(last_os_error("create pipe"));
    stdin_read = Handle(r);
    stdin_write = Handle(w);
    if (!SetHandleInformation(stdin_read.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return start_failure(last_os_error("make pipe inheritable"));
    }
    auto o = make_output_pipe();
    if (!o.ok()) return start_failure(o.error());
    out_pipe = std::move(o.value());
    auto e = make_output_pipe();
    if (!e.ok()) return start_failure(e.error());
    err_pipe = std::move(e.value());

    auto pi = create_process(spec.program, *command_line, environment->c_str(), working_dir,
                             stdin_read.get(), out_pipe.write.get(), err_pipe.write.get(),
                             CREATE_SUSPENDED);
    // The child has its own copies now (or there is no child).
    stdin_read.reset();
    out_pipe.write.reset();
    err_pipe.write.reset();
    if (!pi.ok()) return start_failure(pi.error());
    process = Handle(pi.value().hProcess);
    thread = Handle(pi.value().hThread);
  }
  // Nothing is ever written to the child's standard input.
  stdin_write.reset();

  if (!AssignProcessToJobObject(job.get(), process.get())) {
    Error e = last_os_error("put " + spec.program + " into a job object");
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return start_failure(std::move(e));
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    Error e = last_os_error("resume " + spec.program);
    end_job(job.get());
    WaitForSingleObject(process.get(), INFINITE);
    return start_failure(std::move(e));
  }
  thread.reset();
  const ULONGLONG started = GetTickCount64();

  Handle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Reader readers[2];
  readers[0].pipe = out_pipe.read.get();
  readers[1].pipe = err_pipe.read.get();
  HANDLE threads[2] = {nullptr, nullptr};
  DWORD started_readers = 0;
  Error reader_error;
  bool reader_failed = !cancel.valid();
  if (reader_failed) reader_error = last_os_error("create event");
  for (int i = 0; i < 2 && !reader_failed; ++i) {
    readers[i].cancel = cancel.get();
    threads[i] = CreateThread(nullptr, 64 * 1024, reader_main, &readers[i],
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (threads[i] == nullptr) {
      reader_error = last_os_error("create output reader thread");
      reader_failed = true;
    } else {
      ++started_readers;
    }
  }
  auto close_threads = [&] {
    for (DWORD i = 0; i < started_readers; ++i) CloseHandle(threads[i]);
  };
  if (reader_failed) {
    end_job(job.get());
    WaitForSingleObject(process.get(), INFINITE);
    if (cancel.valid()) SetEvent(cancel.get());
    if (started_readers > 0) WaitForMultipleObjects(started_readers, threads, TRUE, INFINITE);
    close_threads();
    return ProcessFailure{ProcessFailure::Stage::ReaderThread, std::move(reader_error)};
  }

  const DWORD limit_ms = win32::wait_milliseconds(spec.time_limit);
  bool timed_out = false;
  DWORD waited = WaitForSingleObject(process.get(), limit_ms);
  if (waited == WAIT_TIMEOUT) {
    timed_out = true;
    // End the whole tree; the child itself too, should it not be in the job.
    // A refusal because it has just ended is no failure.
    end_job(job.get());
    TerminateProcess(process.get(), 1);
    waited = WaitForSingleObject(process.get(), INFINITE);
  }
  DWORD code = 0;
  std::optional<Error> wait_error;
  if (waited == WAIT_FAILED) {
    wait_error = last_os_error("wait for " + spec.program);
  } else if (!GetExitCodeProcess(process.get(), &code)) {
    wait_error = last_os_error("read the exit code of " + spec.program);
  }
  if (wait_error) {
    // Leave nothing behind: end the tree and stop the readers.
    end_job(job.get());
    SetEvent(cancel.get());
    WaitForMultipleObjects(started_readers, threads, TRUE, INFINITE);
    close_threads();
    return ProcessFailure{ProcessFailure::Stage::Wait, std::move(*wait_error)};
  }

  // Output collection is bounded by the limit plus the grace period; without
  // a limit, by the grace period after the child's end.
  DWORD collect_ms = kOutputGraceMs;
  if (limit_ms != INFINITE && !timed_out) {
    const ULONGLONG elapsed = GetTickCount64() - started;
    const ULONGLONG bound = static_cast<ULONGLONG>(limit_ms) + kOutputGraceMs;
    collect_ms = elapsed >= bound ? 0 : static_cast<DWORD>(bound - elapsed);
    if (collect_ms < kOutputGraceMs && !timed_out) collect_ms = kOutputGraceMs;
  }
  finish_readers(job.get(), cancel.get(), threads, started_readers, collect_ms);
  close_threads();
  end_job(job.get());

  ProcessOutput output;
  output.exit_code = static_cast<std::int32_t>(code);
  output.timed_out = timed_out;
  if (!readers[0].failed) output.out = std::move(readers[0].data);
  if (!readers[1].failed) output.err = std::move(readers[1].data);
  return output;
}

Result<std::uint32_t> spawn_detached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     bool inherit_std_streams) {
  auto command_line = win32::build_command_line(program, args);
  if (!command_line) {
    return invalid_parameter("start " + program + ": an argument cannot be passed on a command line");
  }
  wchar_t* current = GetEnvironmentStringsW();
  if (current == nullptr) return last_os_error("read the environment");
  auto environment = win32::build_environment_block(current, {});
  FreeEnvironmentStringsW(current);
  if (!environment) return invalid_parameter("start " + program + ": invalid environment");

  std::lock_guard lock(spawn_mutex());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Inheritable copies of the streams handed over, made and closed under the
  // lock. A missing stream, or one not wanted, is the null device.
  Handle null_device;
  Handle copies[3];
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE chosen[3];
  for (int i = 0; i < 3; ++i) {
    HANDLE source = inherit_std_streams ? GetStdHandle(ids[i]) : nullptr;
    HANDLE copy = nullptr;
    if (source != nullptr && source != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      copies[i] = Handle(copy);
      chosen[i] = copy;
      continue;
    }
    if (!null_device.valid()) {
      null_device = Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!null_device.valid()) return last_os_error("open the null device");
    }
    chosen[i] = null_device.get();
  }
  auto pi = create_process(program, *command_line, environment->c_str(), std::nullopt, chosen[0],
                           chosen[1], chosen[2], 0);
  if (!pi.ok()) return pi.error();
  CloseHandle(pi.value().hThread);
  CloseHandle(pi.value().hProcess);
  return static_cast<std::uint32_t>(pi.value().dwProcessId);
}

bool process_running(std::uint32_t pid) {
  Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) {
    // It exists, but is not ours to open.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(h.get(), &code) && code != STILL_ACTIVE) return false;
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace platform
