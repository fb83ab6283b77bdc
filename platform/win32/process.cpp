// Child processes on the Win32 API, the system half of process.cpp.
//
// A run: pipes for the three standard streams (standard output and standard
// error are named pipes read with overlapped I/O, so that reading can be
// abandoned when descendants keep them open), CreateProcessW suspended under
// the process-wide spawn lock with an explicit list of the handles to inherit,
// the child put into a job object of its own and resumed, two reader threads,
// a wait, and the whole job ended with exit code 1. Nothing the run started
// outlives it: the job is ended before the run returns, and it is also set to
// end everything when its last handle closes.
#include <windows.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/output_os.h"
#include "platform/process.h"
#include "platform/process_os.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment_block.h"
#include "platform/win32/handle.h"
#include "platform/win32/process_calls.h"
#include "platform/win32/spawn.h"
#include "platform/win32/wide.h"

namespace platform {

std::mutex& win32::spawn_mutex() {
  static std::mutex m;
  return m;
}

namespace {

using win32::Handle;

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

}  // namespace

Result<PROCESS_INFORMATION> win32::create_process(const std::string& program,
                                                  std::wstring& command_line,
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

namespace {

// Drains one output pipe into `data` until its end, or until `cancel` is set.
// A reader that could not go on keeps the system's code for why (read by the
// parent once the thread has ended).
struct Reader {
  HANDLE pipe = nullptr;
  HANDLE cancel = nullptr;
  process_os::Stream stream = process_os::Stream::Out;
  const process_os::SystemCalls* calls = nullptr;
  OutputBuffer data;
  bool failed = false;
  DWORD code = ERROR_SUCCESS;  // with `failed`
  // The run's record of the first stream over the output limit (-1: none
  // yet; else a Stream), and the event that wakes the wait for the child.
  std::atomic<int>* first_over = nullptr;
  HANDLE limit_hit = nullptr;

  // Stops reading for good: the pipe is disconnected, so that the child's
  // writes fail instead of waiting for a reader that is gone (as closing the
  // read end does on POSIX).
  void fail(DWORD why) noexcept {
    failed = true;
    code = why;
    DisconnectNamedPipe(pipe);
  }

  // Stops reading a stream that passed the output limit and tells the run,
  // once, which stream passed it first. The pipe stays connected, so that the
  // writer blocks until the tree is ended rather than ending on a failed write
  // by itself.
  void passed_limit() noexcept {
    int none = -1;
    first_over->compare_exchange_strong(none, static_cast<int>(stream));
    SetEvent(limit_hit);
  }
};

// The most one read asks for: the pipe hands over what it holds, up to this.
constexpr DWORD kReadBytes = 1 << 20;

// One overlapped read straight into the free room of `r.data`, waiting for it
// or for the cancel event; whether it completed, and the bytes it brought.
struct ReadOutcome {
  bool ok = false;
  DWORD code = ERROR_SUCCESS;
  DWORD got = 0;
  bool cancelled = false;
};

ReadOutcome read_once(Reader& r, HANDLE event) {
  r.data.reserve_more(1);
  const std::span<char> room = r.data.free_space();
  const DWORD want = room.size() < kReadBytes ? static_cast<DWORD>(room.size()) : kReadBytes;
  ReadOutcome result;
  OVERLAPPED ov{};
  ov.hEvent = event;
  ResetEvent(event);
  BOOL ok = r.calls->read(r.stream, r.pipe, room.data(), want, &ov);
  result.code = ok ? ERROR_SUCCESS : GetLastError();
  if (ok || result.code == ERROR_IO_PENDING) {
    if (!ok) {
      HANDLE waits[2] = {event, r.cancel};
      const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (w != WAIT_OBJECT_0) {
        // Cancelled (or the wait broke): stop the read and keep what it got.
        result.cancelled = true;
        CancelIoEx(r.pipe, &ov);
      }
    }
    // Waits for the read to be over: nothing writes into the room after this.
    ok = GetOverlappedResult(r.pipe, &ov, &result.got, TRUE);
    result.code = ok ? ERROR_SUCCESS : GetLastError();
  }
  result.ok = ok;
  return result;
}

DWORD WINAPI reader_main(LPVOID param) noexcept {
  auto* r = static_cast<Reader*>(param);
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) {
    r->fail(GetLastError());
    return 0;
  }
  for (;;) {
    ReadOutcome read;
    try {
      read = read_once(*r, event.get());
    } catch (const std::bad_alloc&) {
      r->fail(static_cast<DWORD>(process_os::kOutOfMemoryCode));
      return 0;
    }
    if (read.ok) {
      r->data.commit(read.got);
      if (r->data.over_limit()) {
        r->passed_limit();
        return 0;
      }
      if (read.cancelled) return 0;
      continue;
    }
    if (read.code == ERROR_BROKEN_PIPE || read.code == ERROR_PIPE_NOT_CONNECTED || read.cancelled ||
        read.code == ERROR_OPERATION_ABORTED) {
      return 0;  // end of stream, or abandoned
    }
    r->fail(read.code);
    return 0;
  }
}

// The current environment with `changes` applied, as a block for
// CreateProcessW; a change that cannot be stored fails `operation`.
Result<std::wstring> environment_with(
    const std::vector<std::pair<std::string, std::string>>& changes, const std::string& operation) {
  wchar_t* current = GetEnvironmentStringsW();
  if (current == nullptr) return last_os_error("read the environment");
  auto block = win32::build_environment_block(current, changes);
  FreeEnvironmentStringsW(current);
  if (!block) return process_os::invalid_request(operation, "invalid environment variable");
  return std::move(block).value();
}

// A job object that ends all its processes when its last handle closes.
Result<Handle> make_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return last_os_error("create job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return last_os_error("set job object limits");
  }
  return job;
}

// A suspended child and the read ends of its output pipes.
struct Suspended {
  Handle process;
  Handle thread;
  Handle out;
  Handle err;
};

// Makes the pipes and creates the child suspended, under the spawn lock; the
// parent's copies of the child's ends are closed before the lock is released.
Result<Suspended> spawn_suspended(const process_os::Launch& launch, std::wstring& command_line,
                                  const std::wstring& environment) {
  std::lock_guard lock(win32::spawn_mutex());
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return last_os_error("create pipe");
  Handle stdin_read(r);
  Handle stdin_write(w);  // nothing is ever written: closed on return
  if (!SetHandleInformation(stdin_read.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return last_os_error("make pipe inheritable");
  }
  auto out = make_output_pipe();
  if (!out.ok()) return out.error();
  auto err = make_output_pipe();
  if (!err.ok()) return err.error();
  auto pi = win32::create_process(
      launch.executable, command_line, environment.c_str(), working_dir_of(launch.spec.working_dir),
      stdin_read.get(), out.value().write.get(), err.value().write.get(), CREATE_SUSPENDED);
  if (!pi.ok()) return pi.error();
  return Suspended{Handle(pi.value().hProcess), Handle(pi.value().hThread),
                   std::move(out.value().read), std::move(err.value().read)};
}

// Puts the suspended child into `job` and lets it run; on failure the child
// is ended and waited for.
Result<void> release_into_job(const std::string& program, Suspended& child, HANDLE job) {
  if (!AssignProcessToJobObject(job, child.process.get())) {
    Error e = last_os_error("put " + program + " into a job object");
    TerminateProcess(child.process.get(), 1);
    WaitForSingleObject(child.process.get(), INFINITE);
    return e;
  }
  if (ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    Error e = last_os_error("resume " + program);
    TerminateJobObject(job, 1);
    WaitForSingleObject(child.process.get(), INFINITE);
    return e;
  }
  child.thread.reset();
  return {};
}

// Milliseconds to wait until `bound`: rounded up, never INFINITE.
DWORD millis_until(process_os::Clock::time_point bound) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(bound - process_os::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left.count());
}

}  // namespace

namespace process_os {

struct ChildTree::State {
  std::string program;
  Handle job;
  Handle process;
  Handle out;
  Handle err;
  Handle cancel;     // set: the readers abandon what they are reading
  Handle limit_hit;  // set: a stream passed the output limit
  std::atomic<int> first_over{-1};
  Reader readers[2];
  HANDLE threads[2] = {nullptr, nullptr};
  DWORD started_readers = 0;

  // Stops the readers that run and waits for them.
  void stop_readers() noexcept {
    if (started_readers == 0) return;
    if (cancel.valid()) SetEvent(cancel.get());
    WaitForMultipleObjects(started_readers, threads, TRUE, INFINITE);
    for (DWORD i = 0; i < started_readers; ++i) CloseHandle(threads[i]);
    started_readers = 0;
  }
  ~State() { stop_readers(); }
};

void ChildTree::Free::operator()(State* state) const noexcept { delete state; }

Result<ChildTree> ChildTree::start(const Launch& launch) {
  const ProcessSpec& spec = launch.spec;
  auto command_line = win32::build_command_line(spec.program, spec.args);
  if (!command_line) {
    return invalid_request(launch.operation, "the program cannot be passed on a command line");
  }
  auto environment = environment_with(spec.env_changes, launch.operation);
  if (!environment) return environment.error();
  auto job = make_job();
  if (!job) return job.error();
  auto child = spawn_suspended(launch, command_line.value(), environment.value());
  if (!child) return child.error();
  if (auto r = release_into_job(spec.program, child.value(), job.value().get()); !r) {
    return r.error();
  }
  std::unique_ptr<State, Free> state(new State);
  state->program = spec.program;
  state->readers[1].stream = Stream::Err;
  for (Reader& reader : state->readers) {
    reader.calls = &launch.calls;
    reader.first_over = &state->first_over;
    reader.data.set_limit(spec.output_limit);
  }
  state->job = std::move(job.value());
  state->process = std::move(child.value().process);
  state->out = std::move(child.value().out);
  state->err = std::move(child.value().err);
  return ChildTree(std::move(state));
}

Result<void> ChildTree::begin_collecting() {
  State& s = *state_;
  s.cancel = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s.cancel.valid()) return last_os_error("create event");
  s.limit_hit = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s.limit_hit.valid()) return last_os_error("create event");
  const HANDLE pipes[2] = {s.out.get(), s.err.get()};
  for (int i = 0; i < 2; ++i) {
    s.readers[i].pipe = pipes[i];
    s.readers[i].cancel = s.cancel.get();
    s.readers[i].limit_hit = s.limit_hit.get();
    s.threads[i] = CreateThread(nullptr, 64 * 1024, reader_main, &s.readers[i],
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (s.threads[i] == nullptr) return last_os_error("create output reader thread");
    ++s.started_readers;
  }
  return {};
}

Result<Waited> ChildTree::wait_for_end(std::optional<Clock::time_point> deadline) {
  const HANDLE waits[2] = {state_->process.get(), state_->limit_hit.get()};
  for (;;) {
    const DWORD ms = deadline ? millis_until(*deadline) : INFINITE;
    const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, ms);
    if (waited == WAIT_OBJECT_0 + 1) return Waited::OutputLimit;
    if (waited == WAIT_OBJECT_0) return Waited::Ended;
    if (waited == WAIT_FAILED) return last_os_error("wait for " + state_->program);
    if (deadline && Clock::now() >= *deadline) return Waited::Deadline;
  }
}

Result<void> ChildTree::collect_until(Clock::time_point bound) {
  State& s = *state_;
  if (s.started_readers == 0) return {};
  const DWORD waited =
      WaitForMultipleObjects(s.started_readers, s.threads, TRUE, millis_until(bound));
  if (waited == WAIT_FAILED) return last_os_error("wait for the output of " + s.program);
  return {};
}

void ChildTree::end_tree() noexcept {
  if (reaped_) return;
  // The child too, should it not be in the job. A refusal because it has
  // already ended is no failure.
  TerminateJobObject(state_->job.get(), 1);
  TerminateProcess(state_->process.get(), 1);
}

void ChildTree::stop_collecting() noexcept { state_->stop_readers(); }

cleanup::ChildTreeId ChildTree::register_name() const noexcept {
  return reinterpret_cast<cleanup::ChildTreeId>(state_->job.get());
}

Result<ExitStatus> ChildTree::reap(Clock::time_point) {
  // The job's processes are ended with it: nothing else to wait for.
  reaped_ = true;
  if (WaitForSingleObject(state_->process.get(), INFINITE) == WAIT_FAILED) {
    return last_os_error("wait for " + state_->program);
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(state_->process.get(), &code)) {
    return last_os_error("read the exit code of " + state_->program);
  }
  ExitStatus ended;
  ended.exit_code = static_cast<std::int32_t>(code);
  if (is_exception_code(code)) ended.exception = code;
  return ended;
}

std::optional<Stream> ChildTree::over_limit() const noexcept {
  const int first = state_->first_over.load();
  if (first < 0) return std::nullopt;
  return static_cast<Stream>(first);
}

OutputBytes ChildTree::take_out() { return state_->readers[0].data.take(); }
OutputBytes ChildTree::take_err() { return state_->readers[1].data.take(); }

Result<void> ChildTree::captured() const {
  const char* operations[2] = {kReadOutOperation, kReadErrOperation};
  for (int i = 0; i < 2; ++i) {
    const Reader& reader = state_->readers[i];
    if (!reader.failed) continue;
    if (reader.code == static_cast<DWORD>(kOutOfMemoryCode)) return out_of_memory({});
    return os_error(operations[i], reader.code);
  }
  return {};
}

const int kOutOfMemoryCode = ERROR_NOT_ENOUGH_MEMORY;
const int kInvalidRequestCode = ERROR_INVALID_PARAMETER;

BOOL SystemCalls::read(Stream, HANDLE pipe, void* buffer, DWORD size,
                       OVERLAPPED* overlapped) const {
  return ReadFile(pipe, buffer, size, nullptr, overlapped);
}

const SystemCalls& system_calls() noexcept {
  static const SystemCalls calls{};
  return calls;
}

std::string_view signal_name(int) noexcept { return {}; }

}  // namespace process_os

Result<void, std::string> check_startable(const std::string& program) {
  const std::size_t dot = program.find_last_of(".\\/");
  if (dot != std::string::npos && program[dot] == '.') {
    std::string extension = program.substr(dot + 1);
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "bat" || extension == "cmd") return {};
  }
  win32::Handle file(CreateFileW(win32::to_wide_path(program).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return "it cannot be read: " + last_os_error("").describe();
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::string("it is not a file on a disk");
  char head[2] = {};
  DWORD got = 0;
  if (!ReadFile(file.get(), head, sizeof head, &got, nullptr)) {
    return "it cannot be read: " + last_os_error("").describe();
  }
  if (got == 2 && head[0] == 'M' && head[1] == 'Z') return {};
  return std::string("it is neither an executable image nor a command script (.bat, .cmd)");
}

namespace process_os {

bool relative_to_current_directory(const std::string& program) {
  if (program.find_first_of("\\/") == std::string::npos) return false;  // searched for
  const bool rooted = program.front() == '\\' || program.front() == '/';
  const bool drive = program.size() >= 2 && program[1] == ':';
  return !rooted && !drive;
}

}  // namespace process_os

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace platform
