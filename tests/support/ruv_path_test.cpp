#include "tests/support/ruv_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "tests/support/test_dir.h"

namespace fdi {
namespace {

using platform::fs::join;

// No file is needed here: choose_ruv_path returns the default's answer without checking it.
constexpr std::string_view kBuiltIn = "/built/in/ruv";

RuvPathChoice built_in() { return std::string(kBuiltIn); }

// A choice as "path P" or "error M", so that a wrong one shows what it is.
std::string shown(const RuvPathChoice& choice) {
  return choice ? "path " + choice.value() : "error " + choice.error().message;
}
// Repeats the wording in choose_ruv_path instead of sharing it, so a change there fails these
// tests until it is made here too.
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
  // Sets the owner's permissions, execute included, whatever the write left, because the file has
  // to pass the check that it can be started.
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
    EXPECT_EQ(shown(choose_ruv_path(c.value, built_in)), "path " + c.path);
  }
}

TEST(RuvPathChoice, EveryOtherValueIsRefusedWithItsReason) {
  testing::TestDir dir;
  // Never created, so it passes the check for an absolute path and is refused by the look at the
  // disk.
  const std::string missing = join(dir.path(), "missing");
  struct Case {
    platform::EnvValue value;
    std::string message;
  };
  // A single space is not an empty value, so it is refused as a relative path and does not select
  // the default.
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
      {platform::EnvValue::not_unicode(),
       "RUV_EXE is not valid Unicode" + std::string(kShould) + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value: \"" + c.value.value + "\"");
    EXPECT_EQ(shown(choose_ruv_path(c.value, built_in)), "error " + c.message);
  }
}

#ifdef _WIN32
constexpr std::string_view kStandIn = "ruv-standin.exe";
#else
constexpr std::string_view kStandIn = "ruv-standin";
#endif

// A directory laid out as an installed suite: the suite's executable, and
// whatever else a case puts beside it.
class DefaultToolDir : public ::testing::Test {
 protected:
  // One byte of content is enough, since the default choice asks for a regular file and not for
  // one that can be started.
  std::string file(std::string_view name) {
    const std::string path = join(dir_.path(), name);
    EXPECT_TRUE(platform::fs::write_file(path, "x"));
    return path;
  }
  // Never created: the choice uses only the parent directory of this path.
  std::string suite() const { return join(dir_.path(), "file_drop_integration"); }
  std::string stand_in() const { return join(dir_.path(), kStandIn); }
  // Only names a path, where file also creates it, so a test can ask for a tool that is missing.
  std::string path(std::string_view name) const { return join(dir_.path(), name); }

  testing::TestDir dir_;
};

TEST_F(DefaultToolDir, TheConfiguredToolWhenThereElseTheStandInBesideTheSuite) {
  const std::string configured = file("configured-ruv");
  const std::string missing = path("missing-ruv");
  const std::string stand_in_path = stand_in();
  struct Case {
    const char* label;
    std::string configured;
    bool stand_in_there;
    std::string chosen;
  };
  const Case cases[] = {
      {"configured and there", configured, true, configured},
      {"configured and there, no stand-in", configured, false, configured},
      {"configured, not there", missing, true, stand_in_path},
      {"configured is a directory", dir_.path(), true, stand_in_path},
      {"none configured", "", true, stand_in_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.stand_in_there) {
      file(kStandIn);
    } else {
      std::filesystem::remove(stand_in_path);
    }
    // The tool is built from views into c and kStandIn, both of which outlive the call.
    EXPECT_EQ(shown(choose_default_ruv_path({c.configured, kStandIn},
                                            platform::Result<std::string>(suite()))),
              "path " + c.chosen);
  }
}

TEST_F(DefaultToolDir, WithNeitherTheRunIsToldToSetRuvExe) {
  const std::string missing = path("missing-ruv");
  const std::string set = "; set RUV_EXE to the absolute path of the ruv executable.";
  // Stands for a failed lookup of the suite's own path. The expected message takes its text from
  // describe(), so the system's wording is not fixed here.
  const platform::Error no_link = platform::os_error("read the link /proc/self/exe", 2);
  struct Case {
    const char* label;
    std::string configured;
    platform::Result<std::string> suite;
    std::string message;
  };
  const Case cases[] = {
      {"none configured", "", suite(),
       "no ruv to run: the bundled stand-in `" + stand_in() + "` is not there" + set},
      {"configured, not there", missing, suite(),
       "no ruv to run: the configured tool `" + missing +
           "` is not there, and the bundled stand-in `" + stand_in() + "` is not there" + set},
      {"the suite's own path unknown", missing, no_link,
       "no ruv to run: the configured tool `" + missing +
           "` is not there, and the bundled stand-in cannot be looked for beside the suite (" +
           no_link.describe() + ")" + set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shown(choose_default_ruv_path({c.configured, kStandIn}, c.suite)),
              "error " + c.message);
  }
  // A stand-in that is a directory is no tool either.
  ASSERT_TRUE(platform::fs::create_directory(stand_in()));
  EXPECT_EQ(shown(choose_default_ruv_path({"", kStandIn}, suite())),
            "error no ruv to run: the bundled stand-in `" + stand_in() + "` is not a file" + set);
}

TEST_F(DefaultToolDir, WithoutAStandInNameTheConfiguredPathIsRunWhateverIsThere) {
  file(kStandIn);
  const std::string missing = path("missing-ruv");
  EXPECT_EQ(shown(choose_default_ruv_path({missing, ""}, suite())), "path " + missing);
}

TEST(RuvPathChoice, RuvExeSetNeverAsksForTheDefault) {
  bool asked = false;
  const auto ask = [&] {
    asked = true;
    return RuvPathChoice(NoRuvPath{"no default"});
  };
  // The value is refused, and still the default is not asked for: a bad RUV_EXE must end in an
  // error and not in another tool being run unnoticed.
  EXPECT_FALSE(choose_ruv_path(platform::EnvValue::of("relative"), ask).ok());
  EXPECT_FALSE(asked);
  // The same callable is asked this time, which shows that the flag can turn true, and its error
  // comes back unchanged.
  EXPECT_EQ(shown(choose_ruv_path(platform::EnvValue::absent(), ask)), "error no default");
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace fdi
