#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>

#include "platform/posix/utf8.h"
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
  for (const Case& c : {Case{nullptr, State::Absent}, Case{"", State::Present},
                        Case{"plain", State::Present}, Case{"h\xc3\xa9llo \xe2\x82\xac", State::Present},
                        Case{"bad \xff byte", State::NotUnicode},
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

TEST(Utf8Test, AcceptsWellFormedAndRejectsIllFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xc2\x80", true},                 // U+0080
      {"\xdf\xbf", true},                 // U+07FF
      {"\xe0\xa0\x80", true},             // U+0800
      {"\xed\x9f\xbf", true},             // U+D7FF
      {"\xee\x80\x80", true},             // U+E000
      {"\xef\xbf\xbf", true},             // U+FFFF
      {"\xf0\x90\x80\x80", true},         // U+10000
      {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF
      {"\x80", false},                    // lone continuation
      {"\xc0\xaf", false},                // overlong '/'
      {"\xc1\xbf", false},                // overlong
      {"\xe0\x9f\xbf", false},            // overlong three-byte form
      {"\xed\xa0\x80", false},            // surrogate U+D800
      {"\xf0\x8f\xbf\xbf", false},        // overlong four-byte form
      {"\xf4\x90\x80\x80", false},        // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xe2\x82", false},                // truncated at the end
      {"\xe2\x82x", false},               // truncated in the middle
      {std::string("nul\0inside", 10), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::posix::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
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
