/*
 * Runs the file steps against real files in a TestDir and checks both their results and the text
 * of the failures they raise. failure_message runs a step that should fail and hands back its
 * message, so a failure can be examined like a value.
 */
#include "tests/support/file_steps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fs.h"
#include "tests/support/test_dir.h"

namespace fdi {
namespace {

using platform::fs::join;
using testing::failure_message;
using testing::TestDir;

// How a message from fail_with_error begins. The failure of parent_directory has its own wording
// and is not compared with this.
constexpr std::string_view kUnexpected = "an operation returned an error: ";

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the end of `text`, so a text shorter than the prefix compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

TEST(FileSteps, WriteThenReadKeepsTheExactBytes) {
  TestDir dir;
  const std::string path = join(dir.path(), "body.md");
  write_whole_file(path, "line one\nline two");
  EXPECT_EQ(read_utf8_file(path), "line one\nline two");
  // Without truncation the old tail would remain, giving "shortone\nline two".
  write_whole_file(path, "short");  // truncates
  EXPECT_EQ(read_utf8_file(path), "short");
}

TEST(FileSteps, ErrorsFailTheCaseWithTheErrorDescription) {
  TestDir dir;
  // The directory is never made, so the write fails as well as the read: write_whole_file does not
  // create parents.
  const std::string missing = join(join(dir.path(), "no-such-dir"), "file.md");
  const std::string blocker = join(dir.path(), "a-file");
  write_whole_file(blocker, "x");

  struct Case {
    const char* what;
    std::function<void()> step;
  };
  const Case cases[] = {
      {"write into a missing directory", [&] { write_whole_file(missing, "x"); }},
      {"read a missing file", [&] { (void)read_utf8_file(missing); }},
      {"create a directory below a file", [&] { make_directories(join(blocker, "sub")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = failure_message(c.step);
    EXPECT_TRUE(starts_with(message, kUnexpected)) << message;
    // The message has to say which path was concerned, not just what went wrong.
    EXPECT_NE(message.find(dir.path()), std::string::npos) << message;
  }
}

TEST(FileSteps, InvalidUtf8IsAnErrorWhenReadStrictly) {
  TestDir dir;
  const std::string path = join(dir.path(), "context.md");
  // C3 opens a two-byte sequence, but 28 is an ordinary "(" and cannot continue it.
  write_whole_file(path, "## Pending Commune (written x)\n\xC3\x28");
  const std::string message = failure_message([&] { (void)read_utf8_file(path); });
  EXPECT_TRUE(starts_with(message, kUnexpected)) << message;
  EXPECT_NE(message.find("UTF-8"), std::string::npos) << message;
}

TEST(FileSteps, ParentDirectoryOrAMissingValueFailure) {
  // Nothing is created at this path: the parent is worked out from the text.
  const std::string path = join(join("base", ".claude"), "a-commune.md");
  EXPECT_EQ(parent_directory(path), join("base", ".claude"));
  const std::string message = failure_message([] { (void)parent_directory("bare-name"); });
  EXPECT_NE(message.find("bare-name"), std::string::npos) << message;
}

TEST(FileSteps, ExistenceAndListing) {
  TestDir dir;
  const std::string tool_home = join(dir.path(), ".qem");
  EXPECT_FALSE(may_exist(tool_home));
  EXPECT_TRUE(list_entry_paths(tool_home).empty());  // cannot be listed: empty

  make_directories(join(tool_home, "ruvery"));
  write_whole_file(join(tool_home, "log"), "");
  std::vector<std::string> listed = list_entry_paths(tool_home);
  // The listing order is not fixed, so the paths are sorted before they are compared.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{join(tool_home, "log"), join(tool_home, "ruvery")}));
  EXPECT_TRUE(may_exist(join(tool_home, "log")));
}

}  // namespace
}  // namespace fdi
