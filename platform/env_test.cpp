#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
// Sets or unsets one variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GetEnvTest, KeepsAbsentInvalidAndPresentApart) {
  using State = platform::EnvValue::State;
  struct Case {
    const char* value;  // nullptr: unset
    State state;
  };
  for (const Case& c :
       {Case{nullptr, State::Absent}, Case{"", State::Present}, Case{"plain", State::Present},
        Case{"h\xc3\xa9llo \xe2\x82\xac", State::Present}, Case{"bad \xff byte", State::NotUnicode},
        Case{"cut \xe2\x82", State::NotUnicode}}) {
    ScopedEnv scoped("FDI_ENV_TEST", c.value);
    const platform::EnvValue got = platform::get_env("FDI_ENV_TEST");
    EXPECT_EQ(got.state, c.state) << (c.value ? c.value : "(unset)");
    if (c.state == State::Present) {
      EXPECT_EQ(got.value, c.value);
    }
  }
  EXPECT_EQ(platform::get_env("").state, State::Absent);
  EXPECT_EQ(platform::get_env("PATH=x").state, State::Absent);
}

TEST(HomeDirectoryTest, PrefersHomeThenThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/some/where/home");
    EXPECT_EQ(platform::home_directory(), std::optional<std::string>("/some/where/home"));
  }
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string from_database = entry->pw_dir;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(platform::home_directory(), std::optional<std::string>(from_database));
  }
}
#endif

TEST(ProgramArgumentsTest, KeepsArgumentsInOrder) {
  char program[] = "/bin/suite";
  char filter[] = "scan";
  char empty[] = "";
  char* argv[] = {program, filter, empty, nullptr};
  const auto args = platform::program_arguments(3, argv);
#if !defined(_WIN32)
  EXPECT_EQ(args, (std::vector<std::string>{"/bin/suite", "scan", ""}));
#else
  EXPECT_FALSE(args.empty());  // Windows reads its own command line instead
#endif
}

}  // namespace
