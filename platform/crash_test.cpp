#include "platform/crash.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/io.h"

// Outside any namespace and not static, so that the exported symbol shows up
// in the backtrace by name.
[[gnu::noinline]] std::string fdi_backtrace_probe(bool full) {
  std::string trace = platform::capture_backtrace(full);
  asm volatile("" ::: "memory");  // keep this frame from becoming a tail call
  return trace;
}

namespace {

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
void report_crash() noexcept {
  static const char kText[] = "fatal handler ran\n";
  platform::write_std_raw(platform::StdStream::Err, kText, sizeof kText - 1);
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
  };
  const Case cases[] = {
      {"abort", [] { std::abort(); }, SIGABRT, false},
      {"raised SIGBUS", [] { std::raise(SIGBUS); }, SIGBUS, false},
      {"null write", write_through_null, SIGSEGV, true},
      {"division by zero", divide_by_zero, SIGFPE, true},
      {"trap", trap, SIGILL, true},
      {"stack overflow", stack_overflow, SIGSEGV, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (kSanitized && c.hardware_fault) continue;
    EXPECT_EXIT(
        {
          platform::set_fatal_handler(report_crash);
          c.crash();
        },
        ::testing::KilledBySignal(c.signal_number), "fatal handler ran");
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
