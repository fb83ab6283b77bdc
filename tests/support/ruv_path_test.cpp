#include "tests/support/ruv_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "tests/support/test_dir.h"

namespace fdi {
namespace {

using platform::fs::join;

constexpr std::string_view kBuiltIn = "/built/in/ruv";
constexpr std::string_view kShould = ", should be empty or the absolute path of an existing file";

TEST(RuvPathChoice, AbsentOrEmptyKeepsTheBuiltInPathAndAnExistingFileReplacesIt) {
  testing::TestDir dir;
  // Something the platform can start: a script with an interpreter line, or
  // a command script.
#ifdef _WIN32
  const std::string tool = join(dir.path(), "other-ruv.cmd");
#else
  const std::string tool = join(dir.path(), "other-ruv");
#endif
  ASSERT_TRUE(platform::fs::write_file(tool, "#!/bin/sh\n"));
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  struct Case {
    platform::EnvValue value;
    std::string path;
  };
  const Case cases[] = {
      {platform::EnvValue::absent(), std::string(kBuiltIn)},
      {platform::EnvValue::of(""), std::string(kBuiltIn)},
      {platform::EnvValue::of(tool), tool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value: \"" + c.value.value + "\"");
    const RuvPathChoice choice = choose_ruv_path(c.value, kBuiltIn);
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.path, c.path);
  }
}

TEST(RuvPathChoice, EveryOtherValueIsRefusedWithItsReason) {
  testing::TestDir dir;
  const std::string missing = join(dir.path(), "missing");
  platform::EnvValue not_text;
  not_text.state = platform::EnvValue::State::NotUnicode;
  struct Case {
    platform::EnvValue value;
    std::string message;
  };
  const Case cases[] = {
      {platform::EnvValue::of("ruv"),
       "RUV_EXE is `ruv`" + std::string(kShould) + " (it is not an absolute path)."},
      {platform::EnvValue::of(join(".", "ruv")), "RUV_EXE is `" + join(".", "ruv") + "`" +
                                                     std::string(kShould) +
                                                     " (it is not an absolute path)."},
      {platform::EnvValue::of(" "),
       "RUV_EXE is ` `" + std::string(kShould) + " (it is not an absolute path)."},
      {platform::EnvValue::of(missing),
       "RUV_EXE is `" + missing + "`" + std::string(kShould) + " (nothing is there)."},
      {platform::EnvValue::of(dir.path()),
       "RUV_EXE is `" + dir.path() + "`" + std::string(kShould) + " (it is not a file)."},
      {not_text, "RUV_EXE is not valid Unicode" + std::string(kShould) + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value: \"" + c.value.value + "\"");
    const RuvPathChoice choice = choose_ruv_path(c.value, kBuiltIn);
    EXPECT_EQ(choice.path, "");
    EXPECT_EQ(choice.error, c.message);
  }
}

}  // namespace
}  // namespace fdi
