#include "platform/crash.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "platform/io.h"
#include "platform/thread.h"

// Outside any namespace and not static, so that the exported symbol shows up
// in the backtrace by name.
[[gnu::noinline]] std::string fdi_backtrace_probe(bool full) {
  std::string trace = platform::capture_backtrace(full);
  asm volatile("" ::: "memory");  // keep this frame from becoming a tail call
  return trace;
}

#if !defined(_WIN32)
// A failure raised three calls deep, as a check in a test body raises one:
// fdi_trace_base runs the body, the body calls the raiser, and the raiser
// calls the capturing code, which starts the short form at the raiser.
[[gnu::noinline]] std::string fdi_trace_capture(std::uintptr_t base) {
  platform::BacktraceSpan span;
  span.first = __builtin_extract_return_addr(__builtin_return_address(0));
  span.base = base;
  std::string trace = platform::capture_backtrace(false, span);
  asm volatile("" ::: "memory");
  return trace;
}

[[gnu::noinline]] std::string fdi_trace_raiser(std::uintptr_t base, int* lines) {
  lines[0] = __LINE__ + 1;
  std::string trace = fdi_trace_capture(base);
  asm volatile("" ::: "memory");
  return trace;
}

[[gnu::noinline]] std::string fdi_trace_body(std::uintptr_t base, int* lines) {
  lines[1] = __LINE__ + 1;
  std::string trace = fdi_trace_raiser(base, lines);
  asm volatile("" ::: "memory");
  return trace;
}

[[gnu::noinline]] std::string fdi_trace_base(int* lines) {
  std::string trace = fdi_trace_body(reinterpret_cast<std::uintptr_t>(&fdi_trace_base), lines);
  asm volatile("" ::: "memory");
  return trace;
}
#endif

namespace {

#if !defined(_WIN32)
std::string file_line(int line) {
  return std::string(__FILE__).substr(std::string(__FILE__).rfind('/') + 1) + ":" +
         std::to_string(line);
}

TEST(BacktraceTest, ShortFormRunsFromTheRaiserToTheBodyWithFileAndLine) {
  int lines[2] = {};
  const std::string trace = fdi_trace_base(lines);
  // Exactly two frames: the raiser and the body, each named with its line.
  const std::regex expected("  0: fdi_trace_raiser[^(\n]*\\(unsigned long, int\\*\\) at [^\n]*" +
                            file_line(lines[0]) +
                            "\n  1: fdi_trace_body[^(\n]*\\(unsigned long, int\\*\\) at [^\n]*" +
                            file_line(lines[1]) + "\n");
  EXPECT_TRUE(std::regex_match(trace, expected)) << trace;
}
#endif

TEST(BacktraceTest, OneFramePerLineIncludingTheCaller) {
  const std::string trace = fdi_backtrace_probe(true);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n');
  EXPECT_EQ(trace.find("\n\n"), std::string::npos);
  EXPECT_NE(trace.find("fdi_backtrace_probe"), std::string::npos) << trace;
#if !defined(_WIN32)
  // The full trace shows the capturing machinery; the short one leaves it out.
  EXPECT_NE(trace.find("capture_backtrace"), std::string::npos) << trace;
  const std::string short_trace = fdi_backtrace_probe(false);
  EXPECT_EQ(short_trace.find("capture_backtrace"), std::string::npos) << short_trace;
  EXPECT_NE(short_trace.find("fdi_backtrace_probe"), std::string::npos) << short_trace;
#endif
}

#if !defined(_WIN32)
void report_crash(platform::FatalCause cause) noexcept {
  static const char kOther[] = "fatal handler ran: other\n";
  static const char kOverflow[] = "fatal handler ran: stack overflow\n";
  if (cause == platform::FatalCause::StackOverflow) {
    platform::write_std_raw(platform::StdStream::Err, kOverflow, sizeof kOverflow - 1);
  } else {
    platform::write_std_raw(platform::StdStream::Err, kOther, sizeof kOther - 1);
  }
}

[[gnu::noinline]] void write_through_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

[[gnu::noinline]] void divide_by_zero() {
  volatile int numerator = 7;  // 1 / x compiles to a comparison, not a division
  volatile int zero = 0;
  volatile int result = numerator / zero;
  (void)result;
}

[[gnu::noinline]] void trap() { __builtin_trap(); }

// Recurses until the stack runs out; the stop condition never holds, but the
// compiler cannot know that.
[[gnu::noinline]] int overflow_stack(volatile int* stop, int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (*stop == depth) return 0;
  return overflow_stack(stop, depth + 1) + frame[0];
}

void stack_overflow() {
  volatile int never = -1;
  (void)overflow_stack(&never, 0);
}

// The same on a thread of its own with a small stack, prepared as a worker is.
void stack_overflow_on_thread() {
  auto thread = platform::Thread::start("overflowing", 256 * 1024, [] {
    platform::prepare_thread_for_fatal_handler();
    stack_overflow();
  });
  if (thread.ok()) thread.value().join();
}

// A fault far from any stack must not count as an overflow.
[[gnu::noinline]] void write_to_low_address() {
  volatile int* volatile far = reinterpret_cast<int*>(std::uintptr_t{0x10000});
  *far = 1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(FatalHandlerDeathTest, HandlerRunsThenTheProcessDiesOfTheOriginalSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    void (*crash)();
    int signal_number;
    bool hardware_fault;  // the sanitizers report these themselves first
    const char* cause;    // what the handler is told
  };
  const Case cases[] = {
      {"abort", [] { std::abort(); }, SIGABRT, false, "other"},
      {"raised SIGBUS", [] { std::raise(SIGBUS); }, SIGBUS, false, "other"},
      {"null write", write_through_null, SIGSEGV, true, "other"},
      {"write to a low address", write_to_low_address, SIGSEGV, true, "other"},
      {"division by zero", divide_by_zero, SIGFPE, true, "other"},
      {"trap", trap, SIGILL, true, "other"},
      {"stack overflow", stack_overflow, SIGSEGV, true, "stack overflow"},
      {"stack overflow on a thread", stack_overflow_on_thread, SIGSEGV, true, "stack overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (kSanitized && c.hardware_fault) continue;
    EXPECT_EXIT(
        {
          platform::set_fatal_handler(report_crash);
          c.crash();
        },
        ::testing::KilledBySignal(c.signal_number),
        std::string("fatal handler ran: ") + c.cause + "\n");
  }
}

TEST(FatalHandlerDeathTest, NullRestoresTheDefaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::set_fatal_handler(report_crash);
        platform::set_fatal_handler(nullptr);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
}
#endif

}  // namespace
