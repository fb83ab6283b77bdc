// Interruption on Windows. The console control handler already runs on a
// thread of its own, so the clean-up handler runs there directly.
#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace platform {
namespace {

// What a console program ended by Ctrl-C reports.
constexpr UINT kControlCExit = 0xC000013AU;

std::atomic<InterruptHandler> g_handler{nullptr};
std::atomic<bool> g_interrupted{false};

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
  if (!g_interrupted.exchange(true)) {
    if (InterruptHandler handler = g_handler.load(); handler != nullptr) handler(what);
  }
  // A second event lands here at once, while the first may still be cleaning.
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
