// Standard output and standard error on the Win32 API. Bytes are UTF-8; on a
// console they are shown through WriteConsoleW, so the console's code page does
// not matter and nothing is mangled.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "platform/io.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// One per stream: a UTF-8 sequence cut between two writes to a console is kept
// until its remaining bytes arrive.
struct ConsoleState {
  std::mutex mutex;
  win32::Utf8StreamDecoder decoder;
};

ConsoleState& console_state(StdStream stream) {
  static ConsoleState out;
  static ConsoleState err;
  return stream == StdStream::Out ? out : err;
}

HANDLE std_handle(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

const char* stream_name(StdStream stream) {
  return stream == StdStream::Out ? "standard output" : "standard error";
}

constexpr DWORD kMaxChunk = 1u << 30;

Result<void> write_file_all(HANDLE h, StdStream stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > kMaxChunk ? kMaxChunk : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      return last_os_error(std::string("write to ") + stream_name(stream));
    }
    if (written == 0) {
      return os_error(std::string("write to ") + stream_name(stream), ERROR_WRITE_FAULT);
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> write_console_all(HANDLE h, StdStream stream, std::string_view bytes) {
  ConsoleState& state = console_state(stream);
  std::lock_guard lock(state.mutex);
  std::wstring text;
  state.decoder.decode(bytes, text);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    // Small pieces: large console writes fail on some systems.
    constexpr std::size_t kPiece = 8192;
    DWORD chunk = static_cast<DWORD>(rest.size() > kPiece ? kPiece : rest.size());
    // Keep a surrogate pair together.
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr)) {
      return last_os_error(std::string("write to ") + stream_name(stream));
    }
    if (written == 0) {
      return os_error(std::string("write to ") + stream_name(stream), ERROR_WRITE_FAULT);
    }
    rest.remove_prefix(written);
  }
  return {};
}

}  // namespace

void process_startup() {
  // Bytes written through the C runtime go out unchanged: no "\r\n" for "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Result<void> write_std(StdStream stream, std::string_view bytes) {
  HANDLE h = std_handle(stream);
  // A process without that stream (no console, nothing redirected) drops the
  // bytes, as a closed console would.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return write_console_all(h, stream, bytes);
  return write_file_all(h, stream, bytes);
}

void write_std_raw(StdStream stream, const char* data, std::size_t size) noexcept {
  HANDLE h = std_handle(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    const DWORD chunk = size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

}  // namespace platform
