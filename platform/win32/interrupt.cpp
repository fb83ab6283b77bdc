// Interruption on Windows. The console control handler already runs on a
// thread of its own, so the clean-up handler runs there directly.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/interrupt.h"

namespace platform {
namespace {

// What a console program ended by Ctrl-C reports.
constexpr UINT kControlCExit = 0xC000013AU;

std::atomic<InterruptHandler> g_handler{nullptr};
// When the first event came (GetTickCount64), or kNotYet.
constexpr std::int64_t kNotYet = -1;
std::atomic<std::int64_t> g_first_ms{kNotYet};

const char* event_name(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "closing the console";
  }
  return nullptr;
}

BOOL WINAPI on_console_event(DWORD type) {
  const char* what = event_name(type);
  if (what == nullptr) return FALSE;  // log-off and shut-down: the default
  // Each event runs on a thread of its own, so a later one lands here while
  // the first may still be cleaning up.
  const auto now = static_cast<std::int64_t>(GetTickCount64());
  std::int64_t first = kNotYet;
  if (g_first_ms.compare_exchange_strong(first, now)) {
    if (InterruptHandler handler = g_handler.load(); handler != nullptr) handler(what);
  } else if (!is_second_interruption(first, now)) {
    // A copy of the first (the same event to the console's whole process
    // group): the first's thread ends the process when its clean-up is done.
    // Returning would end it now for a console that closes.
    Sleep(INFINITE);
  }
  TerminateProcess(GetCurrentProcess(), kControlCExit);
  return TRUE;
}

}  // namespace

Result<void> install_interrupt_handler(InterruptHandler handler) {
  g_handler.store(handler);
  static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  if (!installed) return last_os_error("install the console control handler");
  return {};
}

}  // namespace platform
