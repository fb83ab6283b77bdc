/*
 * Checks environment lookup, the fallback for the home directory and the handling of program
 * arguments. The POSIX tests change the process's real environment through a scope guard, so a
 * table row sets its own starting state and the earlier value returns afterwards. The
 * password-file parser is fed literal text instead, which reaches malformed lines without touching
 * the machine's own file. Only the argument test is built on Windows too.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>

#include "platform/posix/passwd.h"
#endif

namespace {

#if !defined(_WIN32)
// Sets or unsets one variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty optional means the variable was unset, which differs from one set to the empty
    // string.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the guard; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GetEnvTest, KeepsAbsentInvalidAndPresentApart) {
  using State = platform::EnvValue::State;
  struct Case {
    const char* value;  // nullptr: unset
    State state;
  };
  // An empty value still counts as present. 0xff occurs nowhere in UTF-8, and e2 82 is the euro
  // sign e2 82 ac without its last byte.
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
  // Copied at once, since getpwuid's result lives in storage that later lookups may overwrite.
  const std::string from_database = entry->pw_dir;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(platform::home_directory(), std::optional<std::string>(from_database));
  }
}

TEST(PasswdHomeDirectoryTest, TheFirstWellFormedEntryForTheUidDecides) {
  struct Case {
    const char* what;
    const char* text;
    std::uint64_t uid;
    std::optional<std::string> home;
  };
  // A well-formed line has exactly seven fields: "/six" sits in a line of six, "/eight" in one of
  // eight, while "/seven:" counts because its empty shell is the seventh. An empty home in the
  // first match ends the search, so "/second" is not used. 4294967296 is 2^32, which would become
  // 0 if the uid were cut to 32 bits.
  const Case cases[] = {
      {"the matching entry",
       "root:x:0:0:root:/root:/bin/sh\nann:x:1000:1000:Ann:/home/ann:/bin/sh\n", 1000, "/home/ann"},
      {"no trailing line feed", "ann:x:1000:1000::/home/ann:/bin/sh", 1000, "/home/ann"},
      {"no entry for the uid", "root:x:0:0:root:/root:/bin/sh\n", 1000, std::nullopt},
      {"the uid in another field only", "ann:x:1:1000:1000:/home/ann:/bin/sh\n", 1000,
       std::nullopt},
      {"a uid that only starts the same", "ann:x:10001:1000::/home/ann:/bin/sh\n", 1000,
       std::nullopt},
      {"the first of two entries", "a:x:7:7::/first:/bin/sh\nb:x:7:7::/second:/bin/sh\n", 7,
       "/first"},
      {"an empty home field in the first entry", "a:x:7:7:::/bin/sh\nb:x:7:7::/second:/bin/sh\n", 7,
       std::nullopt},
      {"comments, blank lines and compat lines passed over",
       "# a:x:7:7::/comment:/bin/sh\n\n+b:x:7:7::/plus:/bin/sh\n-c:x:7:7::/minus:/bin/sh\n"
       "d:x:7:7::/home/d:/bin/sh\n",
       7, "/home/d"},
      {"short and long lines passed over",
       "a:x:7:7::/six\nb:x:7:7::/eight:/bin/sh:extra\nc:x:7:7::/seven:\n", 7, "/seven"},
      {"a uid that is not a number",
       "a:x:7x:7::/bad:/bin/sh\na:x::7::/empty:/bin/sh\n"
       "b:x:7:7::/good:/bin/sh\n",
       7, "/good"},
      {"spaces and colons kept as written", "a:x:7:7:A B:/home/a b:\n", 7, "/home/a b"},
      {"a uid past 32 bits", "a:x:4294967296:1::/big:/bin/sh\n", 4294967296u, "/big"},
      {"empty text", "", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::passwd_home_directory(c.text, c.uid), c.home) << c.what;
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
