// The check helpers: their failure texts, the value renderings, and the
// failure notice they write before raising.
#include "runner/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "runner/capture.h"
#include "runner/failure_notice.h"
#include "runner/print.h"

namespace runner {
namespace {

// Runs `fn` with the calling thread's output captured; returns the bytes.
std::string captured(const std::function<void()>& fn) {
  auto buffer = std::make_shared<capture::CaptureBuffer>();
  capture::set_thread_capture(buffer.get());
  try {
    fn();
  } catch (...) {
    capture::set_thread_capture(nullptr);
    throw;
  }
  capture::set_thread_capture(nullptr);
  return buffer->copy();
}

// The message of the failure `fn` raises ("" when it raises none).
std::string failure_message(const std::function<void()>& fn) {
  std::string message;
  (void)captured([&] {
    try {
      fn();
    } catch (const TestFailure& f) {
      message = f.message();
    }
  });
  return message;
}

TEST(Render, ExitCodes) {
  EXPECT_EQ(render_exit_code(0), "Some(0)");
  EXPECT_EQ(render_exit_code(-1), "Some(-1)");
  EXPECT_EQ(render_exit_code(2147483647), "Some(2147483647)");
  EXPECT_EQ(render_exit_code(-2147483647 - 1), "Some(-2147483648)");
  EXPECT_EQ(render_exit_code(std::nullopt), "None");
}

TEST(Render, TextLists) {
  EXPECT_EQ(render_text_list({}), "[]");
  EXPECT_EQ(render_text_list({"one"}), "[\"one\"]");
  EXPECT_EQ(render_text_list({"a \"b\"", "c\\d", "line\nbreak\t"}),
            "[\"a \\\"b\\\"\", \"c\\\\d\", \"line\\nbreak\\t\"]");
}

TEST(Render, LocationUsesBackslashesAndTheCallersPosition) {
  const Here here = Here::current();
  EXPECT_EQ(render_location(here), "runner\\check_test.cpp:" + std::to_string(here.line()) + ":" +
                                       std::to_string(here.column()));
}

TEST(Checks, FailureTexts) {
  struct Case {
    const char* what;
    std::function<void()> fn;
    std::string message;
  };
  const Case cases[] = {
      {"fail", [] { fail("plain message\nsecond line"); }, "plain message\nsecond line"},
      {"check", [] { check(false, "the spool holds no event"); }, "the spool holds no event"},
      {"check_that", [] { check_that(false, "out.contains(\"EVENT\")"); },
       "assertion failed: out.contains(\"EVENT\")"},
      {"exit codes differ", [] { check_exit_code_eq(std::nullopt, 0, "ruv poll exit code"); },
       "assertion `left == right` failed: ruv poll exit code\n  left: None\n right: Some(0)"},
      {"exit codes differ in sign", [] { check_exit_code_eq(-1, 1, "m"); },
       "assertion `left == right` failed: m\n  left: Some(-1)\n right: Some(1)"},
      {"expectation", [] { fail_expectation("spawn ruv", "program not found (os error 2)"); },
       "spawn ruv: program not found (os error 2)"},
      {"unexpected error", [] { fail_unexpected_error("write file x: No space left"); },
       "an operation returned an error: write file x: No space left"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_message(c.fn), c.message) << c.what;
}

TEST(Checks, PassingChecksRaiseAndWriteNothing) {
  std::string out = captured([] {
    check(true, "unused");
    check_that(true, "unused");
    check_exit_code_eq(0, 0, "unused");
    check_exit_code_eq(std::nullopt, std::nullopt, "unused");
  });
  EXPECT_EQ(out, "");
}

TEST(Checks, FailureWritesTheNoticeAfterEarlierOutputThenRaises) {
  std::size_t line = 0;
  std::string out = captured([&] {
    print_out("earlier output");
    try {
      line = Here::current().line() + 1;
      check_exit_code_eq(3, 0, "exit code");
      ADD_FAILURE() << "no failure raised";
    } catch (const TestFailure& f) {
      EXPECT_EQ(f.where().line(), line);
    }
  });
  const std::regex notice(
      "earlier output\nthread 'main' \\((\\d+)\\) panicked at "
      "runner\\\\check_test\\.cpp:" +
      std::to_string(line) +
      ":\\d+:\nassertion `left == right` failed: exit code\n"
      "  left: Some\\(3\\)\n right: Some\\(0\\)\n(" +
      std::string("note: .*SUITE_BACKTRACE=1.*\n") + ")?");
  EXPECT_TRUE(std::regex_match(out, notice)) << out;
}

TEST(Checks, NoticeNamesTheThread) {
  std::string named;
  std::string unnamed;
  std::thread([&] {
    capture::set_thread_name("some_test_name");
    named = capture::current_thread_name();
  }).join();
  std::thread([&] { unnamed = capture::current_thread_name(); }).join();
  EXPECT_EQ(named, "some_test_name");
  EXPECT_EQ(unnamed, "<unnamed>");
  EXPECT_EQ(capture::current_thread_name(), "main");
}

TEST(Checks, OnlyTheFirstNoticeOfTheProcessCarriesTheHint) {
  // Whichever notice of this process came first took the hint; from the
  // second one on there is none.
  (void)failure_message([] { fail("first"); });
  std::string second = captured([] {
    try {
      fail("second");
    } catch (const TestFailure&) {
    }
  });
  EXPECT_EQ(second.find("note:"), std::string::npos) << second;
  EXPECT_EQ(second.substr(second.size() - 8), "\nsecond\n");
}

TEST(Checks, LongNoticesAreWrittenWhole) {
  const std::string long_message(2000, 'x');
  std::string out = captured([&] {
    try {
      fail(long_message);
    } catch (const TestFailure&) {
    }
  });
  EXPECT_NE(out.find(":\n" + long_message + "\n"), std::string::npos);
  EXPECT_EQ(out.rfind("\nthread 'main' (", 0), 0u);
}

TEST(Capture, NoticeFormat) {
  EXPECT_EQ(capture::format_failure_notice("t", 42, "a\\b.cpp:1:2", "msg"),
            "\nthread 't' (42) panicked at a\\b.cpp:1:2:\nmsg\n");
}

}  // namespace
}  // namespace runner
