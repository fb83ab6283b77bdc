// Environment variables, arguments and the home directory on POSIX.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/env.h"
#include "platform/utf8.h"

namespace platform {

EnvValue get_env(std::string_view name) {
  // A name with '=' or NUL cannot name a variable.
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return EnvValue::absent();
  }
  const std::string key(name);
  const char* raw = std::getenv(key.c_str());
  if (raw == nullptr) return EnvValue::absent();
  std::string value(raw);
  if (!utf8::is_valid(value)) return {EnvValue::State::NotUnicode, {}};
  return EnvValue::of(std::move(value));
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  std::vector<char> buffer;
  for (;;) {
    buffer.resize(size);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < (1u << 20)) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  }
}

}  // namespace platform
