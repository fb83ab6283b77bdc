#include "tests/support/drop_file.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/file_steps.h"
#include "tests/support/test_dir.h"

namespace fdi {
namespace {

using platform::fs::join;

TEST(DropPath, JoinsClaudeAndAgentKindMd) {
#ifdef _WIN32
  EXPECT_EQ(drop_path(R"(C:\h\work)", "psdl-812-500", "commune"),
            R"(C:\h\work\.claude\psdl-812-500-commune.md)");
#else
  EXPECT_EQ(drop_path("/h/work", "psdl-812-500", "commune"),
            "/h/work/.claude/psdl-812-500-commune.md");
  // A base that already ends with the separator gets no second one.
  EXPECT_EQ(drop_path("/h/work/", "a", "signoff"), "/h/work/.claude/a-signoff.md");
#endif
  // Agent and kind are used unchanged.
  EXPECT_EQ(drop_path("w", "A b", "Kind"), join(join("w", ".claude"), "A b-Kind.md"));
}

TEST(DropPath, UsagePatternWritesTheExactBody) {
  testing::TestDir dir;
  const std::string work = join(dir.path(), "work");
  make_directories(work);
  const std::string commune = drop_path(work, "scan1-1-2", "commune");
  make_directories(parent_directory(commune));
  write_whole_file(commune, "phase 30 scan-emit test body");
  // A second drop into the existing .claude directory.
  const std::string signoff = drop_path(work, "scan1-1-2", "signoff");
  write_whole_file(signoff, "signoff body two");

  const std::string body = read_utf8_file(commune);
  EXPECT_EQ(body, "phase 30 scan-emit test body");
  EXPECT_EQ(body.size(), 28u);
  EXPECT_EQ(read_utf8_file(signoff), "signoff body two");
}

}  // namespace
}  // namespace fdi
