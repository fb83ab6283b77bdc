// A small program the process tests start. The first argument picks what it
// does:
//   args A B ...        print each further argument on a line of its own
//   env NAME...         print each NAME's value on a line, or "<absent>"
//   cwd                 print the current directory
//   pattern BYTES       write BYTES bytes of numbered lines to standard output
//                       and to standard error, interleaved
//   flood out|err|both  write pattern's lines to that stream (both: in turns)
//                       until a write fails
//   stdin               read standard input to its end, then print "eof after N bytes"
//   exit CODE           print "out CODE" and "err CODE" on the two streams, exit with CODE
//   sleep MS            sleep MS milliseconds, then exit 0
//   grandchild MS       start "sleep MS" sharing these pipes, print its pid, exit 0
//   daemon MS           start "sleep MS" with no pipes (same process group),
//                       print its pid, exit 0
//   invalid-utf8        write text with ill-formed UTF-8 to both streams
//   abort               end by abort()
//   run-sleep MS        run "sleep MS" through the launcher, then exit 0
//   run-short-of-memory (Linux, not under a sanitizer) with little address
//                       space to spare, run "pattern" writing far more than
//                       fits through the launcher; print the failure, then
//                       "no child left" or "child left"
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/io.h"
#include "platform/process.h"
#include "platform/testing/process_helpers.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FDI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FDI_SANITIZED 1
#endif
#endif
#if defined(__linux__) && !defined(FDI_SANITIZED)
#define FDI_CAN_LIMIT_MEMORY 1
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#endif

namespace {

using platform::StdStream;

void put(StdStream stream, std::string_view text) {
  if (!platform::write_std(stream, text)) std::exit(90);
}

std::uint64_t number(const char* text) {
  std::uint64_t value = 0;
  const std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size()) {
    put(StdStream::Err, "not a number: " + std::string(view) + "\n");
    std::exit(91);
  }
  return value;
}

std::string decimal(std::uint64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  return std::string(digits, end);
}

// Line i of a stream: its tag, i in seven digits, a line feed (9 bytes).
std::string pattern_line(char tag, std::uint64_t i) {
  std::string digits = decimal(i % 10'000'000);
  return tag + std::string(7 - digits.size(), '0') + digits + "\n";
}

int write_pattern(std::uint64_t bytes) {
  const std::uint64_t lines = bytes / 9;
  constexpr std::uint64_t kBatch = 500;  // about 4.5 KiB per write
  for (std::uint64_t first = 0; first < lines; first += kBatch) {
    std::string out;
    std::string err;
    for (std::uint64_t i = first; i < lines && i < first + kBatch; ++i) {
      out += pattern_line('o', i);
      err += pattern_line('e', i);
    }
    put(StdStream::Out, out);
    put(StdStream::Err, err);
  }
  return 0;
}

int flood(std::string_view which) {
  constexpr std::uint64_t kBatch = 500;
  for (std::uint64_t first = 0;; first += kBatch) {
    std::string out;
    std::string err;
    for (std::uint64_t i = first; i < first + kBatch; ++i) {
      out += pattern_line('o', i);
      err += pattern_line('e', i);
    }
    if (which != "err") put(StdStream::Out, out);
    if (which != "out") put(StdStream::Err, err);
  }
}

int start_sleeper(const char* self, const char* ms, bool inherit) {
  auto pid = platform::spawn_detached(self, {"sleep", ms}, inherit);
  if (!pid) {
    put(StdStream::Err, pid.error().describe() + "\n");
    return 92;
  }
  put(StdStream::Out, decimal(pid.value()) + "\n");
  return 0;
}

int run_sleep(const std::string& self, const std::string& ms) {
  platform::ProcessSpec spec;
  spec.program = self;
  spec.args = {"sleep", ms};
  return platform::run_process(spec).ok() ? 0 : 94;
}

#if defined(FDI_CAN_LIMIT_MEMORY)
// Runs a child whose output cannot be held within an address-space limit a
// little above what this process uses now.
int run_short_of_memory(const std::string& self) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return 95;
  const rlim_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (48u << 20);
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_AS, &rl) != 0) return 96;
  platform::ProcessSpec spec;
  spec.program = self;
  spec.args = {"pattern", "536870912"};
  const platform::Result<platform::ProcessOutput, platform::ProcessFailure> result =
      platform::run_process(spec);
  if (result.ok()) {
    put(StdStream::Out, "completed\n");
  } else {
    const bool wait = result.error().stage == platform::ProcessFailure::Stage::Wait;
    put(StdStream::Out,
        std::string(wait ? "Wait" : "other stage") + "\n" + result.error().error.describe() + "\n");
  }
  int status = 0;
  const bool none = ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
  put(StdStream::Out, none ? "no child left\n" : "child left\n");
  return 0;
}
#endif

}  // namespace

int main(int raw_argc, char** raw_argv) {
  // The arguments as UTF-8 (on Windows, argv would be in the ANSI code page).
  const std::vector<std::string> argv = platform::program_arguments(raw_argc, raw_argv);
  const auto argc = static_cast<int>(argv.size());
  if (argc < 2) {
    put(StdStream::Err, "usage: process_test_child MODE [ARGS...]\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) put(StdStream::Out, argv[static_cast<std::size_t>(i)] + "\n");
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const platform::EnvValue value = platform::get_env(argv[static_cast<std::size_t>(i)]);
      if (value.state == platform::EnvValue::State::Absent) {
        put(StdStream::Out, "<absent>\n");
      } else if (value.state == platform::EnvValue::State::NotUnicode) {
        put(StdStream::Out, "<not unicode>\n");
      } else {
        put(StdStream::Out, value.value + "\n");
      }
    }
    return 0;
  }
  if (mode == "cwd") {
    auto cwd = platform::fs::current_directory();
    if (!cwd) return 93;
    put(StdStream::Out, cwd.value() + "\n");
    return 0;
  }
  if (mode == "pattern" && argc == 3) return write_pattern(number(argv[2].c_str()));
  if (mode == "flood" && argc == 3) return flood(argv[2]);
  if (mode == "stdin") {
    std::uint64_t total = 0;
    char buffer[4096];
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
      total += got;
      if (got < sizeof buffer) break;
    }
    put(StdStream::Out,
        (std::feof(stdin) ? "eof after " : "error after ") + decimal(total) + " bytes\n");
    return 0;
  }
  if (mode == "exit" && argc == 3) {
    put(StdStream::Out, "out " + argv[2] + "\n");
    put(StdStream::Err, "err " + argv[2] + "\n");
    return static_cast<int>(number(argv[2].c_str()));
  }
  if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(argv[2].c_str())));
    return 0;
  }
  if (mode == "grandchild" && argc == 3)
    return start_sleeper(argv[0].c_str(), argv[2].c_str(), true);
  if (mode == "daemon" && argc == 3) return start_sleeper(argv[0].c_str(), argv[2].c_str(), false);
  if (mode == "invalid-utf8") {
    put(StdStream::Out, "ok \xff\xfe mid \xc3\x28 end\n");
    put(StdStream::Err, "bad \xed\xa0\x80 tail\n");
    return 0;
  }
  if (mode == "abort") {
    put(StdStream::Err, "aborting\n");
    std::abort();
  }
  if (mode == "run-sleep" && argc == 3) return run_sleep(argv[0], argv[2]);
#if defined(FDI_CAN_LIMIT_MEMORY)
  if (mode == "run-short-of-memory") return run_short_of_memory(argv[0]);
#endif
  put(StdStream::Err, "unknown mode: " + std::string(mode) + "\n");
  return 2;
}
