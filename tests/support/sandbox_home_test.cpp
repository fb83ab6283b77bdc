/*
 * Exercises sandbox homes from creation to release: the settings text written into them, the files
 * laid out, and whether the directory is still on disk once the handle is gone. Tests copy the
 * home's path to a string outside an inner scope or lambda, let the handle die there, and then
 * look at the disk. The keep-policy tests go through run_captured, which turns an exception into a
 * flag and collects the output, so the announcement made during release can be checked too. Those
 * tests pass an explicit policy and a TestDir as base, and remove kept homes themselves.
 */
#include "tests/support/sandbox_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include "platform/fs.h"
#include "runner/exec/capture.h"
#include "runner/print.h"
#include "runner/text/text.h"
#include "tests/support/file_steps.h"
#include "tests/support/ruv_path.h"
#include "tests/support/test_dir.h"
#include "tests/support/tool_run.h"

namespace fdi {
namespace {

using platform::fs::join;
using testing::failure_message;
using testing::TestDir;

// Drops the parent and one separator: "/tmp/.tmpAbCdEf" has the parent "/tmp" of 4 characters, so
// the name starts at index 5. The parent must not itself end in a separator, or the first
// character of the name is lost.
std::string name_of(const std::string& path) {
  return path.substr(platform::fs::parent(path).size() + 1);
}

TEST(SettingsText, ForwardSlashStyleIsTheTemplateByteForByte) {
  EXPECT_EQ(settings_text(R"(C:\a\b\x.exe)", SettingsPathStyle::ForwardSlashes),
            R"({"env":{"RUV":"C:/a/b/x.exe","LIVE":"C:/a/b/x.exe live"},"hooks":{}})");
  // 44 bytes around two copies of the path.
  EXPECT_EQ(settings_text("", SettingsPathStyle::ForwardSlashes).size(), 44u);
}

// The expected text is built from hand-escaped paths, so the escaping is not checked against
// itself. One backslash becomes two and a quote gains a backslash, while the two UTF-8 bytes C3 A9
// pass through unchanged.
TEST(SettingsText, JsonEscapedStyleKeepsBackslashesAndQuotes) {
  struct Case {
    std::string_view path;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"/usr/bin/ruv", "/usr/bin/ruv"},
      {R"(/opt/odd\dir/ruv)", R"(/opt/odd\\dir/ruv)"},
      {R"(/opt/say "hi"/ruv)", R"(/opt/say \"hi\"/ruv)"},
      {"/opt/caf\xC3\xA9/ruv", "/opt/caf\xC3\xA9/ruv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(settings_text(c.path, SettingsPathStyle::JsonEscaped),
              R"({"env":{"RUV":")" + std::string(c.escaped) + R"(","LIVE":")" +
                  std::string(c.escaped) + R"( live"},"hooks":{}})");
  }
}

TEST(SettingsText, NativeStyle) {
#ifdef _WIN32
  EXPECT_EQ(native_settings_path_style(), SettingsPathStyle::ForwardSlashes);
#else
  EXPECT_EQ(native_settings_path_style(), SettingsPathStyle::JsonEscaped);
#endif
}

TEST(SetupHome, LaysOutTheClaudeDirectory) {
  const SandboxHome home = setup_home();
  ASSERT_TRUE(platform::fs::is_absolute(home.path()));
  // A temporary directory's name (temp_directory_test.cpp has their shape).
  EXPECT_EQ(name_of(home.path()).rfind(".tmp", 0), 0u) << home.path();
  // ".tmp" takes 4 of the 10 characters, which leaves 6 that vary between homes.
  EXPECT_EQ(name_of(home.path()).size(), 10u) << home.path();

  auto temp = platform::fs::temp_directory();
  ASSERT_TRUE(temp.ok());
  // Both sides go through parent(), so the temporary directory is not compared in its raw
  // spelling, which may end in a separator.
  EXPECT_EQ(platform::fs::parent(home.path()), platform::fs::parent(join(temp.value(), "x")));

  auto top = platform::fs::list_directory(home.path());
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top.value(), std::vector<std::string>{".claude"});  // no .qem, no work

  const std::string claude = join(home.path(), ".claude");
  auto entries = platform::fs::list_directory(claude);
  ASSERT_TRUE(entries.ok());
  // Sets make the check independent of listing order, yet still reject an extra or missing entry.
  // The outer parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ((std::set<std::string>(entries.value().begin(), entries.value().end())),
            (std::set<std::string>{"LIVE_AGENT_IDS.json", "plugins", "settings.json"}));
  auto plugins = platform::fs::list_directory(join(claude, "plugins"));
  ASSERT_TRUE(plugins.ok());
  EXPECT_TRUE(plugins.value().empty());

  EXPECT_EQ(read_utf8_file(join(claude, "settings.json")), settings_text(ruv_executable_path()));
  const std::string ids = read_utf8_file(join(claude, "LIVE_AGENT_IDS.json"));
  // Spelled out instead of using kLiveAgentIdsText, so that a changed constant fails here.
  EXPECT_EQ(ids, R"({"ids":[],"last_used":""})");
  EXPECT_EQ(ids.size(), 25u);
}

TEST(SetupHome, TwoHomesAreDistinctAndBothExist) {
  const SandboxHome first = setup_home();
  const SandboxHome second = setup_home();
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(platform::fs::known_to_exist(first.path()));
  EXPECT_TRUE(platform::fs::known_to_exist(second.path()));
}

TEST(SetupHome, ReleaseRemovesEverythingInsideIncludingWhatATookWrote) {
  std::string path;
  {
    // The handle must die at the inner brace, before the check below; the path is copied because
    // the home's own string dies with it.
    const SandboxHome home = setup_home();
    path = home.path();
    make_directories(join(join(join(path, ".qem"), "ruvery"), "a-psyche"));
    write_whole_file(join(join(join(join(path, ".qem"), "ruvery"), "a-psyche"), "spool.db"), "x");
    make_directories(join(join(path, "work"), ".claude"));
    write_whole_file(join(join(join(path, "work"), ".claude"), "a-commune.md"), "body");
  }
  EXPECT_FALSE(platform::fs::may_exist(path));
}

// setup_home follows the process's keep policy, so the removal expected here needs a policy that
// does not keep failed homes.
TEST(SetupHome, ReleaseOnAFailureLeavingTheBody) {
  std::string path;
  const std::string message = failure_message([&] {
    const SandboxHome home = setup_home();
    path = home.path();
    runner::fail("the body failed");
  });
  EXPECT_EQ(message, "the body failed");
  EXPECT_FALSE(platform::fs::may_exist(path));
}

TEST(SetupHome, MovedFromHandleReleasesNothing) {
  SandboxHome first = setup_home();
  // Copied before the move, which leaves the source's path empty. Moving must not release the
  // home; only the end of `second` does.
  const std::string path = first.path();
  {
    SandboxHome second = std::move(first);
    EXPECT_TRUE(platform::fs::known_to_exist(path));
  }
  EXPECT_FALSE(platform::fs::may_exist(path));
}

#ifndef _WIN32
TEST(SetupHome, ReleaseNeverFollowsALinkOutOfTheTree) {
  // Declared before the home's scope, so the link targets outlive the release and can be read
  // afterwards.
  TestDir outside;
  const std::string precious = join(outside.path(), "precious.txt");
  write_whole_file(precious, "keep me");
  std::string path;
  {
    const SandboxHome home = setup_home();
    path = home.path();
    // A removal that descended through this link would delete precious.txt; the second link covers
    // a direct link to a file.
    std::filesystem::create_directory_symlink(outside.path(), join(path, "link-to-outside"));
    std::filesystem::create_symlink(precious, join(path, "link-to-file"));
  }
  EXPECT_FALSE(platform::fs::may_exist(path));
  EXPECT_EQ(read_utf8_file(precious), "keep me");
}
#endif

// Runs `body` as the runner runs a test body, with its output captured.
struct BodyRun {
  bool failed = false;
  std::string captured;
};

// Locals of `body` are destroyed before the handler is entered, so a home's announcement still
// lands in the buffer. Capture ends by being set to null, not to an earlier buffer, so calls must
// not be nested.
BodyRun run_captured(const std::function<void()>& body) {
  auto buffer = std::make_shared<runner::capture::CaptureBuffer>();
  runner::capture::set_thread_capture(buffer.get());
  BodyRun result;
  try {
    body();
  } catch (...) {
    result.failed = true;
  }
  runner::capture::set_thread_capture(nullptr);
  result.captured = buffer->copy();
  return result;
}

// Advances by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa". `part` must not be empty, since an empty one matches at each position.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(KeptHomes, EachPolicyKeepsWhatItShouldAndAnnouncesIt) {
  using KeepMode = KeepPolicy::Mode;
  enum class End { Returns, Fails, Throws };
  struct Case {
    KeepMode mode;
    End end;
    bool kept;
  };
  // A failed check and a foreign exception count alike as a failure, because release compares the
  // number of exceptions in flight and not their type.
  const Case cases[] = {
      {KeepMode::None, End::Returns, false}, {KeepMode::None, End::Fails, false},
      {KeepMode::None, End::Throws, false},  {KeepMode::Failed, End::Returns, false},
      {KeepMode::Failed, End::Fails, true},  {KeepMode::Failed, End::Throws, true},
      {KeepMode::All, End::Returns, true},   {KeepMode::All, End::Fails, true},
  };
  TestDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << static_cast<int>(c.mode) << ", end " << static_cast<int>(c.end));
    std::string path;
    const BodyRun run = run_captured([&] {
      const SandboxHome home = setup_home_in(dir.path(), KeepPolicy(c.mode));
      path = home.path();
      if (c.end == End::Fails) runner::fail("the body failed");
      if (c.end == End::Throws) throw std::runtime_error("not a check");
    });
    EXPECT_EQ(run.failed, c.end != End::Returns);
    // A look-up that fails yields the opposite of the expected value: with kept true it gives
    // false, so an error cannot pass as a match.
    EXPECT_EQ(platform::fs::look_up(path).value_or(!c.kept), c.kept);
    const std::string announcement = "sandbox kept: " + path + "\n";
    EXPECT_EQ(occurrences(run.captured, announcement), c.kept ? 1u : 0u) << run.captured;
    // The bare phrase is counted as well, to catch a further announcement that names a different
    // path.
    EXPECT_EQ(occurrences(run.captured, "sandbox kept"), c.kept ? 1u : 0u) << run.captured;
    if (c.kept) {
      // The announcement follows whatever the body printed before.
      EXPECT_TRUE(run.captured.ends_with(announcement)) << run.captured;
      // The record is written even when the case made no tool run, and says so.
      EXPECT_NE(read_utf8_file(join(path, "tool-runs.txt")).find("did not run the tool"),
                std::string::npos);
      EXPECT_TRUE(platform::fs::known_to_exist(join(join(path, ".claude"), "settings.json")));
      ASSERT_TRUE(platform::fs::remove_tree(path).ok());
    }
  }
}

TEST(KeptHomes, AFailingCaseKeepsTheRecordOfItsToolRuns) {
  using namespace std::chrono_literals;
  TestDir dir;
  std::string path;
  // Lives outside the body so that the kept record can be compared with what the run really
  // returned.
  platform::ProcessOutput output;
  const BodyRun run = run_captured([&] {
    const SandboxHome home = setup_home_in(dir.path(), KeepPolicy(KeepPolicy::Mode::Failed));
    path = home.path();
    // Nothing is pending: the tool says so on stderr and exits nonzero.
    output = ruv_command(home)
                 .set_working_dir(home.path())
                 .add_args({"live", "psyche-download", "psdl-1-2"})
                 .set_time_limit(60s)
                 .run("psyche-download failed to spawn");
    // Meant to fail: the nonzero exit code raises the failure that makes the policy keep the home.
    runner::check_exit_code_eq(output.exit_code, 0, "psyche-download exit 0");
  });
  ASSERT_TRUE(run.failed);
  ASSERT_TRUE(platform::fs::known_to_exist(path)) << run.captured;
  const std::string runs = read_utf8_file(join(path, "tool-runs.txt"));
  // The leading line break ties "run 1" to the start of a line; the same form with "run 2" below
  // shows that just one run was recorded.
  EXPECT_NE(runs.find("\nrun 1\n  program: " + runner::quote_text(ruv_executable_path()) + "\n"),
            std::string::npos)
      << runs;
  EXPECT_NE(runs.find("    3: \"psdl-1-2\"\n"), std::string::npos) << runs;
  ASSERT_NE(output.exit_code, std::optional<std::int32_t>(0));
  EXPECT_NE(runs.find("  exit code: " + runner::render_exit_code(output.exit_code) + "\n"),
            std::string::npos)
      << runs;
  EXPECT_EQ(runs.find("\nrun 2\n"), std::string::npos) << runs;
  auto stderr_bytes = platform::fs::read_file(join(path, "tool-run-1.stderr"));
  ASSERT_TRUE(stderr_bytes.ok());
  EXPECT_EQ(stderr_bytes.value(), output.err);
  // Without this, the comparison above could hold between two empty outputs.
  EXPECT_NE(output.err, "");
  ASSERT_TRUE(platform::fs::remove_tree(path).ok());
}

TEST(KeptHomes, EveryHomeRecordsItsRunsUnderItsCaseForTheNotesOfAFailure) {
  TestDir dir;
  const SandboxHome home = setup_home_in(dir.path(), KeepPolicy());
  // The transcript must exist even under a default policy, since failure notes draw on it whether
  // or not the home is kept.
  ASSERT_NE(home.transcript(), nullptr);
  EXPECT_EQ(home.transcript()->case_name(), runner::current_test_name());
}

TEST(SetupHomeIn, AMissingBaseFailsWithTheErrorAndLeavesNothing) {
  TestDir dir;
  const std::string base = join(dir.path(), "missing");
  const std::string message = failure_message([&] { (void)setup_home_in(base); });
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(message.rfind("an operation returned an error: ", 0), 0u) << message;
  EXPECT_NE(message.find(base), std::string::npos) << message;
  // The missing base must not be created on the way to the error.
  EXPECT_FALSE(platform::fs::may_exist(base));
}

}  // namespace
}  // namespace fdi
