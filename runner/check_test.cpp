// The check helpers: their failure texts, the value renderings, and the
// failure notice they write before raising.
#include "runner/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "runner/exec/capture.h"
#include "runner/exec/failure_notice.h"
#include "runner/print.h"

namespace runner {
namespace {

// Runs `fn` with the calling thread's output captured; returns the bytes.
std::string captured(const std::function<void()>& fn) {
  // Owned here until the copy is taken, because the thread is given only the raw pointer.
  auto buffer = std::make_shared<capture::CaptureBuffer>();
  capture::set_thread_capture(buffer.get());
  try {
    fn();
  } catch (...) {
    // Detach before unwinding frees the buffer; otherwise the thread's next output would go to a
    // destroyed object. The exception then goes on to the caller.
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
    // Catches TestFailure inside the capture, so the notice stays off the console. An exception of
    // another type passes through captured and reaches the test.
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
  // Written as a subtraction because 2147483648 does not fit an int, so the plain negated literal
  // would have a wider type.
  EXPECT_EQ(render_exit_code(-2147483647 - 1), "Some(-2147483648)");
  EXPECT_EQ(render_exit_code(std::nullopt), "None");
}

TEST(Render, TextLists) {
  EXPECT_EQ(render_text_list({}), "[]");
  EXPECT_EQ(render_text_list({"one"}), "[\"one\"]");
  // A quote, a backslash, a line feed and a tab each have to come out as a two-character escape,
  // which keeps a list on one line.
  EXPECT_EQ(render_text_list({"a \"b\"", "c\\d", "line\nbreak\t"}),
            "[\"a \\\"b\\\"\", \"c\\\\d\", \"line\\nbreak\\t\"]");
}

TEST(Render, LocationUsesBackslashesAndTheCallersPosition) {
  // Line and column of the expected text come from this same object, so moving the test does not
  // break it. The file name is fixed, so the build has to record the path as
  // runner/check_test.cpp.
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
      {"check in pieces",
       [] {
         // The empty piece must add nothing, not even a separator: 4 + 0 + 1 + 7 bytes make "got 3
         // bodies".
         check(false, {"got ", "", "3", " bodies"});
       },
       "got 3 bodies"},
      {"exit codes differ, message in pieces",
       [] {
         check_exit_code_eq(2, 0, {"code=", "Some(2)", " stdout=", "out"});
       },
       std::string("assertion `left == right` failed: code=Some(2) stdout=out\n  left: Some(2)\n"
                   " right: Some(0)")},
  };
  // No expected text is empty, so a check that wrongly passes, and so yields "", fails its case
  // too.
  for (const Case& c : cases) EXPECT_EQ(failure_message(c.fn), c.message) << c.what;
}

TEST(Checks, PassingChecksRaiseAndWriteNothing) {
  // There is no try here: a check that raised would send its exception through captured and fail
  // the test.
  std::string out = captured([] {
    check(true, "unused");
    check_that(true, "unused");
    check_exit_code_eq(0, 0, "unused");
    check_exit_code_eq(std::nullopt, std::nullopt, "unused");
    check(true, {"unused", " pieces"});
    check_exit_code_eq(1, 1, {"unused", " pieces"});
  });
  EXPECT_EQ(out, "");
}

TEST(Checks, FailureWritesTheNoticeAfterEarlierOutputThenRaises) {
  std::size_t line = 0;
  std::string out = captured([&] {
    print_out("earlier output");
    try {
      // The check has to stay on the very next line, since its default `where` argument records
      // the line of the call.
      line = Here::current().line() + 1;
      check_exit_code_eq(3, 0, "exit code");
      ADD_FAILURE() << "no failure raised";
    } catch (const TestFailure& f) {
      EXPECT_EQ(f.where().line(), line);
    }
  });
  // The line feed after "earlier output" is the notice's own first byte. Thread number and column
  // are left open, and the closing hint is optional because an earlier test may already have used
  // it up. regex_match has to cover the whole output, so stray bytes fail as well.
  const std::regex notice(
      "earlier output\nthread 'main' \\((\\d+)\\) panicked at "
      "runner\\\\check_test\\.cpp:" +
      std::to_string(line) +
      ":\\d+:\nassertion `left == right` failed: exit code\n"
      "  left: Some\\(3\\)\n right: Some\\(0\\)\n(" +
      std::string("note: .*SUITE_BACKTRACE=1.*\n") + ")?");
  EXPECT_TRUE(std::regex_match(out, notice)) << out;
}

// Notes that say which message they were given.
class EchoNotes : public FailureNotes {
 public:
  explicit EchoNotes(std::string name) : name_(std::move(name)) {}

 private:
  void write_notes(const FailureMessage& message) noexcept override {
    std::string sources;
    // Adds one " quoting NAME" for each piece with a source, in piece order, so the output shows
    // exactly what the notes could see.
    for (const MessagePiece& piece : message.pieces) {
      if (!piece.quotes().empty()) sources += " quoting " + std::string(piece.quotes());
    }
    // Goes through the calling thread's capture, the same route as the test's own output, so its
    // place relative to the notice can be checked.
    print_out("note: " + name_ + " saw " + std::string(message.text) + sources + "\n");
  }
  std::string name_;
};

TEST(FailureNotes, LiveNotesStandBeforeTheNoticeInTheOrderTheyWereMade) {
  std::string out = captured([] {
    EchoNotes first("first");
    { EchoNotes gone("gone"); }
    auto second = std::make_unique<EchoNotes>("second");
    EchoNotes third("third");
    // The list runs third -> second -> first, so this unlinks from the middle and leaves third ->
    // first.
    second.reset();  // destroyed out of order: the others stay
    try {
      fail("boom");
    } catch (const TestFailure&) {
    }
  });
  // rfind from position 0 tests for a prefix. The prefix leaves no room for a note from "gone" or
  // "second", and stops before the thread number, which varies.
  EXPECT_EQ(out.rfind("note: first saw boom\nnote: third saw boom\n\nthread 'main' (", 0), 0u)
      << out;
}

// Text that names what it quotes, as a tool's output stream does.
struct SourcedText {
  std::string_view text;
  std::string_view source;
  // This conversion satisfies ReadsAsText, and MessagePiece's constructor looks for the quotes()
  // below, so literals and sourced texts can stand in one braced list.
  operator std::string_view() const { return text; }  // NOLINT: reads as text
  std::string_view quotes() const { return source; }
};

TEST(FailureNotes, SeeWhatTheMessagesPiecesQuoteAndTheMessageIsTheSame) {
  const SourcedText out{"out", "stdout"};
  const SourcedText err{"err", "stderr"};
  std::string written = captured([&] {
    EchoNotes notes("notes");
    try {
      check(false, {"got ", out, " and ", err});
    } catch (const TestFailure& failure) {
      EXPECT_EQ(failure.message(), "got out and err");
    }
    try {
      check_exit_code_eq(1, 0, {"exit; stderr=", err});
    } catch (const TestFailure&) {
    }
    try {
      // The temporary string lives until the end of the whole call expression, so the view in its
      // piece still holds when the notes read it.
      check(false, {"plain ", std::string("pieces")});
    } catch (const TestFailure&) {
    }
  });
  // Searched for, not matched whole, because all three failures write into the same buffer.
  EXPECT_NE(written.find("note: notes saw got out and err quoting stdout quoting stderr\n"),
            std::string::npos)
      << written;
  // EchoNotes puts the sources after the full text, so "quoting stderr" follows the value lines
  // although the piece stands before them.
  EXPECT_NE(written.find("note: notes saw assertion `left == right` failed: exit; stderr=err\n"
                         "  left: Some(1)\n right: Some(0) quoting stderr\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("note: notes saw plain pieces\n"), std::string::npos) << written;

  // A named array, because FailureMessage keeps only a span of it and is used on the lines below.
  const MessagePiece pieces[] = {MessagePiece("a"), MessagePiece(out)};
  const FailureMessage message{"aout", pieces};
  EXPECT_TRUE(message.quotes("stdout"));
  EXPECT_FALSE(message.quotes("stderr"));
  // The piece "a" has an empty source, and even so an empty name must not match it.
  EXPECT_FALSE(message.quotes(""));
  EXPECT_FALSE(FailureMessage{"whole"}.quotes("stdout"));
}

TEST(FailureNotes, TheInnermostIsTheLastMadeThatStillLivesOnThisThread) {
  // Needs an empty list at the start, so a notes object left alive on this thread by an earlier
  // test would show up here.
  EXPECT_EQ(FailureNotes::innermost(), nullptr);
  auto first = std::make_unique<EchoNotes>("first");
  auto second = std::make_unique<EchoNotes>("second");
  auto third = std::make_unique<EchoNotes>("third");
  EXPECT_EQ(FailureNotes::innermost(), third.get());
  second.reset();  // out of order: the innermost stays
  EXPECT_EQ(FailureNotes::innermost(), third.get());
  // Each thread has its own list head, which starts out null, so the two objects alive here are
  // not seen there.
  std::thread([] { EXPECT_EQ(FailureNotes::innermost(), nullptr); }).join();
  // Removes the head this time; second has already been unlinked, so the new head is first.
  third.reset();
  EXPECT_EQ(FailureNotes::innermost(), first.get());
  first.reset();
  EXPECT_EQ(FailureNotes::innermost(), nullptr);
}

TEST(FailureNotes, NothingIsWrittenWithoutAFailureOrOnAnotherThread) {
  std::string out = captured([] {
    EchoNotes notes("here");
    check(true, "fine");
    // Both the notes and the capture belong to the outer thread, so this failure finds no notes to
    // run and its notice does not enter the buffer.
    std::thread([] {
      try {
        fail("elsewhere");
      } catch (const TestFailure&) {
      }
    }).join();
  });
  EXPECT_EQ(out, "");
}

TEST(Checks, NoticeNamesTheThread) {
  std::string named;
  std::string unnamed;
  std::thread([&] {
    capture::set_thread_name("some_test_name");
    // Read on the thread that was named, because the name is kept per thread; the join then makes
    // the result readable here.
    named = capture::current_thread_name();
  }).join();
  std::thread([&] { unnamed = capture::current_thread_name(); }).join();
  EXPECT_EQ(named, "some_test_name");
  EXPECT_EQ(unnamed, "<unnamed>");
  // Holds only while the test runner runs its tests on the process's first thread.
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
  // No FailureNotes is alive here, so a "note:" could come only from the hint.
  EXPECT_EQ(second.find("note:"), std::string::npos) << second;
  // The 8 bytes are a line feed, the 6 letters of "second" and a line feed, so nothing may follow
  // the message.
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
  // The ":\n" ends the header line, so the 2000 characters must follow it directly and in one
  // unbroken run.
  EXPECT_NE(out.find(":\n" + long_message + "\n"), std::string::npos);
  EXPECT_EQ(out.rfind("\nthread 'main' (", 0), 0u);
}

// A long message joins the captured output shared with the exception, not
// copied; the bytes are the same as a copy would give.
TEST(Checks, ALongMessageIsHeldOnceByTheNoticeAndTheFailure) {
  const std::string long_message(4000, 'y');
  // Set only in the handler, so the null test further down shows that the failure was raised. It
  // must not be read through there, as the exception is gone by then.
  const std::string* raised = nullptr;
  std::string out = captured([&] {
    print_out("before\n");
    try {
      fail(long_message);
    } catch (const TestFailure& f) {
      raised = &f.message();
      EXPECT_EQ(f.message(), long_message);
    }
    print_out("after\n");
  });
  EXPECT_NE(raised, nullptr);
  const std::size_t at = out.find(":\n" + long_message + "\n");
  // On failure prints just the first 200 bytes, since the whole output is over 4000.
  ASSERT_NE(at, std::string::npos) << out.substr(0, 200);
  EXPECT_EQ(out.rfind("before\n\nthread 'main' (", 0), 0u);
  EXPECT_TRUE(out.ends_with("after\n"));
}

// The captured bytes in write order: own bytes, shared texts where they came,
// and the details-lost line where a notice could not be made.
TEST(Capture, CopyKeepsTheOrderOfOwnSharedAndLostPieces) {
  struct Case {
    const char* what;
    std::function<void(capture::CaptureBuffer&)> write;
    std::string expected;
  };
  const auto shared = [](const char* text) { return std::make_shared<const std::string>(text); };
  // Taken from the constant, so these cases test position alone; the wording itself is pinned in
  // DetailsLostGoesToTheThreadsBuffer.
  const std::string lost(capture::kDetailsLost);
  const Case cases[] = {
      {"own only",
       [](auto& b) {
         b.append("a");
         b.append("b");
       },
       "ab"},
      {"shared first and last",
       [&](auto& b) {
         // Shared texts at both ends, with no own bytes before the first or after the last.
         b.append_shared(shared("S1"));
         b.append("mid");
         b.append_shared(shared("S2"));
       },
       "S1midS2"},
      {"two shared in a row",
       [&](auto& b) {
         b.append("x");
         // With no own bytes between the two, only the order of the calls can tell which comes
         // first.
         b.append_shared(shared("S1"));
         b.append_shared(shared("S2"));
         b.append("y");
       },
       "xS1S2y"},
      {"lost between own bytes",
       [](auto& b) {
         b.append("head");
         b.mark_details_lost();
         b.append("tail");
       },
       "head" + lost + "tail"},
      {"lost after a shared text, marked once",
       [&](auto& b) {
         b.append("h");
         b.append_shared(shared("S"));
         b.mark_details_lost();
         // The second mark adds nothing: the expected text holds the line once.
         b.mark_details_lost();
       },
       "hS" + lost},
      {"lost on an empty buffer", [](auto& b) { b.mark_details_lost(); }, lost},
  };
  for (const Case& c : cases) {
    // A fresh buffer for each case, so neither bytes nor a mark carry over to the next.
    capture::CaptureBuffer buffer;
    c.write(buffer);
    EXPECT_EQ(buffer.copy(), c.expected) << c.what;
  }
}

TEST(Capture, DetailsLostGoesToTheThreadsBuffer) {
  std::string out = captured([] {
    print_out("case output\n");
    // Takes no buffer, so it has to find the one set for the calling thread. The blank line in the
    // expected text is the line feed that its message starts with.
    capture::note_details_lost();
  });
  EXPECT_EQ(out, "case output\n\nfailure details lost: out of memory\n");
}

TEST(Capture, NoticeFormat) {
  // The leading line feed lets the notice start on its own line even after output that did not end
  // one.
  EXPECT_EQ(capture::format_failure_notice("t", 42, "a\\b.cpp:1:2", "msg"),
            "\nthread 't' (42) panicked at a\\b.cpp:1:2:\nmsg\n");
}

}  // namespace
}  // namespace runner
