// Environment variables, program arguments and the user's home directory.
#ifndef PLATFORM_ENV_H
#define PLATFORM_ENV_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A variable's value as UTF-8 text. Absent and "present but not valid text" are
// kept apart.
struct EnvValue {
  enum class State { Absent, NotUnicode, Present };
  State state = State::Absent;
  std::string value;  // set when Present

  bool present() const { return state == State::Present; }
  static EnvValue absent() { return {}; }
  static EnvValue of(std::string v) { return {State::Present, std::move(v)}; }
  static EnvValue not_unicode() { return {State::NotUnicode, {}}; }
};

EnvValue get_env(std::string_view name);

// The process's arguments as UTF-8, the program path first. On POSIX these are
// argv as given; on Windows the wide command line is read and converted, and
// argc/argv are ignored.
std::vector<std::string> program_arguments(int argc, char** argv);

// The user's home directory: on POSIX HOME when set and not empty, else the
// home field of the first entry for the real user id in /etc/passwd, read
// directly (no name-service lookup, so that a static program needs nothing at
// run time; on an ordinary system the same answer); on Windows USERPROFILE,
// then the profile API.
std::optional<std::string> home_directory();

}  // namespace platform

#endif  // PLATFORM_ENV_H
