// Environment variables, arguments and the home directory on POSIX.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/env.h"
#include "platform/posix/passwd.h"
#include "base/utf8.h"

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
  if (!base::utf8::is_valid(value)) return EnvValue::not_unicode();
  return EnvValue::of(std::move(value));
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  return args;
}

namespace {

constexpr const char* kPasswordFile = "/etc/passwd";
// Larger than any password file this is meant for.
constexpr std::size_t kMaxPasswordFile = 64 * 1024 * 1024;

// The password file's contents; nullopt when it cannot be read whole.
std::optional<std::string> read_password_file() {
  const int fd = open(kPasswordFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  bool complete = false;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > kMaxPasswordFile) {
      complete = n == 0;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!complete) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  // The password file is read directly rather than through the C library's
  // name services, which a static program cannot load.
  const std::optional<std::string> text = read_password_file();
  if (!text) return std::nullopt;
  return passwd_home_directory(*text, getuid());
}

}  // namespace platform
