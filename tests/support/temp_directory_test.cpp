/*
 * Checks the generated names and the retry loop that uses them. The loop tests pass their own
 * naming function to create_unique_directory, which lets them force a collision and count the
 * attempts without depending on random names.
 */
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "tests/support/file_steps.h"
#include "tests/support/temp_name.h"
#include "tests/support/test_dir.h"

namespace fdi {
namespace {

using platform::fs::join;
using testing::TestDir;

bool is_temp_name(std::string_view name) {
  // The length is 4 for the prefix plus 6 drawn characters. Testing it first also keeps begin() +
  // 4 within the name below.
  if (name.size() != 10 || name.substr(0, 4) != ".tmp") return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

TEST(TempNames, GeneratorDrawsSixAlphanumerics) {
  // A fixed seed makes the 200 draws the same on each run, so the count of distinct names below
  // cannot vary by chance.
  TempNameGenerator names(12345);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = names.next();
    EXPECT_TRUE(is_temp_name(name)) << name;
    seen.insert(name);
  }
  EXPECT_GT(seen.size(), 190u);  // a working generator repeats almost never
  // The same seed gives the same sequence; reseeding from the OS departs from it.
  TempNameGenerator again(12345);
  TempNameGenerator reseeded(12345);
  reseeded.reseed_from_os();
  TempNameGenerator reference(12345);
  EXPECT_EQ(again.next(), reference.next());
  std::string a;
  std::string b;
  for (int i = 0; i < 4; ++i) {
    a += reseeded.next();
    b += reference.next();
  }
  EXPECT_NE(a, b);
}

TEST(TempNames, ACollisionIsRetriedWithTheNextName) {
  TestDir dir;
  make_directories(join(dir.path(), ".tmpTAKEN1"));
  std::vector<std::uint32_t> attempts;
  auto made = create_unique_directory(dir.path(), [&](std::uint32_t attempt) {
    attempts.push_back(attempt);
    // The first name is already on disk and the second is free, so success must come on attempt 2
    // and no third name may be asked for.
    return attempt == 1 ? std::string(".tmpTAKEN1") : std::string(".tmpFresh2");
  });
  ASSERT_TRUE(made.ok()) << made.error().describe();
  EXPECT_EQ(made.value(), join(dir.path(), ".tmpFresh2"));
  EXPECT_EQ(attempts, (std::vector<std::uint32_t>{1, 2}));
}

TEST(TempNames, GivesUpAfterTheLastAttemptNamingTheBase) {
  TestDir dir;
  make_directories(join(dir.path(), ".tmpTAKEN1"));
  std::uint32_t last_attempt = 0;
  auto made = create_unique_directory(dir.path(), [&](std::uint32_t attempt) {
    last_attempt = attempt;
    // The same taken name each time makes all 65536 attempts collide, so the last number seen must
    // equal the limit.
    return std::string(".tmpTAKEN1");
  });
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(last_attempt, kMaxTempDirAttempts);
  EXPECT_EQ(made.error().kind, platform::ErrorKind::AlreadyExists);
  EXPECT_EQ(made.error().message, "too many temporary files exist");
  EXPECT_NE(made.error().operation.find(dir.path()), std::string::npos);
}

TEST(TempNames, OtherErrorsEndAtOnce) {
  TestDir dir;
  std::uint32_t calls = 0;
  // The base does not exist, so no other name could succeed; a single call shows that the loop did
  // not retry.
  auto made = create_unique_directory(join(dir.path(), "missing"), [&](std::uint32_t) {
    ++calls;
    return std::string(".tmpAAAAAA");
  });
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().kind, platform::ErrorKind::NotFound);
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace fdi
