// Fatal-condition hook and stack backtraces on Windows: an unhandled structured
// exception reaches SetUnhandledExceptionFilter, abort() raises SIGABRT.
// Backtraces come from CaptureStackBackTrace, with module+offset for every
// frame and symbol names from dbghelp where it finds them.
#include <windows.h>
#include <dbghelp.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <csignal>
#include <mutex>

#include "platform/crash.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// The one installed handler; process-wide by nature.
std::atomic<FatalHandler> g_handler{nullptr};

// Stack kept back on every prepared thread for the handler and the report it
// writes once the thread has overflowed.
constexpr ULONG kHandlerStackGuarantee = 64 * 1024;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const bool overflow = info != nullptr && info->ExceptionRecord != nullptr &&
                        info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  if (FatalHandler h = g_handler.load())
    h(overflow ? FatalCause::StackOverflow : FatalCause::Other);
  // Let the system end the process with the exception's own code.
  return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int) {
  if (FatalHandler h = g_handler.load()) h(FatalCause::Other);
  // The runtime has reset the handler; abort() goes on to end the process.
  std::signal(SIGABRT, SIG_DFL);
}

void append_hex(std::string& out, std::uintptr_t v) {
  char buf[2 + 16];
  buf[0] = '0';
  buf[1] = 'x';
  auto [end, ec] = std::to_chars(buf + 2, buf + sizeof buf, v, 16);
  (void)ec;
  out.append(buf, end);
}

void append_dec(std::string& out, unsigned long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// dbghelp is single-threaded: every call goes through this lock.
std::mutex& dbghelp_mutex() {
  static std::mutex m;
  return m;
}

bool symbols_ready() {
  static const bool ready = [] {
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
    return SymInitializeW(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

std::string module_name(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0) return "?";
  std::wstring_view full(path, n);
  const auto slash = full.find_last_of(L"\\/");
  return win32::to_utf8(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

}  // namespace

void prepare_thread_for_fatal_handler() noexcept {
  ULONG guarantee = kHandlerStackGuarantee;
  // Best effort: without the guarantee the handler may find no stack to run on.
  (void)SetThreadStackGuarantee(&guarantee);
}

void set_fatal_handler(FatalHandler handler) {
  g_handler.store(handler);
  if (handler != nullptr) {
    prepare_thread_for_fatal_handler();
    SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
  } else {
    SetUnhandledExceptionFilter(nullptr);
    std::signal(SIGABRT, SIG_DFL);
  }
}

std::string capture_backtrace(bool full, BacktraceSpan) {
  void* frames[62];
  // Skip this function's own frame.
  const USHORT count = CaptureStackBackTrace(1, 62, frames, nullptr);
  HMODULE self = GetModuleHandleW(nullptr);

  std::lock_guard lock(dbghelp_mutex());
  const bool have_symbols = symbols_ready();
  alignas(SYMBOL_INFOW) unsigned char symbol_buf[sizeof(SYMBOL_INFOW) + 256 * sizeof(wchar_t)];

  std::string out;
  unsigned index = 0;
  for (USHORT i = 0; i < count; ++i) {
    const auto addr = reinterpret_cast<std::uintptr_t>(frames[i]);
    // No code lives in the lowest 64 KiB: a frame there means the walk has
    // gone past the thread's first frame (some systems return such entries).
    if (addr < 0x10000) break;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module)) {
      module = nullptr;
    }
    // The short form keeps the program's own frames; system libraries and
    // the runtime's start-up code show only in the full form.
    if (!full && module != self) continue;

    out += "  ";
    append_dec(out, index++);
    out += ": ";
    bool named = false;
    if (have_symbols) {
      auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(symbol_buf);
      symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
      symbol->MaxNameLen = 256;
      DWORD64 displacement = 0;
      if (SymFromAddrW(GetCurrentProcess(), addr, &displacement, symbol)) {
        out += win32::to_utf8(std::wstring_view(symbol->Name, symbol->NameLen));
        out += '+';
        append_hex(out, displacement);
        named = true;
      }
    }
    if (module != nullptr) {
      out += named ? " (" : "";
      out += module_name(module);
      out += '+';
      append_hex(out, addr - reinterpret_cast<std::uintptr_t>(module));
      out += named ? ")" : "";
    } else {
      out += named ? " (" : "";
      append_hex(out, addr);
      out += named ? ")" : "";
    }
    out += '\n';
  }
  return out;
}

void crash_now() noexcept {
  // The filter has the process ended with the exception's code at once.
  SetUnhandledExceptionFilter(
      [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
  *static_cast<volatile int*>(nullptr) = 1;
  std::abort();  // not reached
}

}  // namespace platform
