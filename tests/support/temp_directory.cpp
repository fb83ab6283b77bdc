/*
 * Creates directories under names nobody else has taken, and stops the run early when the
 * temporary-files directory cannot take them. The check makes a probe through
 * create_temp_directory, which feeds names from a clock-seeded generator to the retry loop in
 * create_unique_directory, and then removes it.
 */
#include "tests/support/temp_directory.h"

#include <optional>
#include <string_view>
#include <utility>

#include "platform/cleanup.h"
#include "platform/fs.h"
#include "runner/runner.h"
#include "tests/support/temp_name.h"

namespace fdi {

platform::Result<std::string> create_unique_directory(
    const std::string& base, const std::function<std::string(std::uint32_t)>& name_for_attempt) {
  platform::Error last_collision;
  for (std::uint32_t attempt = 1; attempt <= kMaxTempDirAttempts; ++attempt) {
    std::string path = platform::fs::join(base, name_for_attempt(attempt));
    // The attempt to create is itself the test for a collision. Looking for the name first would
    // leave a gap in which another process could take it.
    auto made = platform::fs::create_directory(path);
    if (made) return path;
    if (made.error().kind != platform::ErrorKind::AlreadyExists) return made.error();
    last_collision = made.error();
  }
  platform::Error exhausted;
  exhausted.kind = platform::ErrorKind::AlreadyExists;
  exhausted.operation = "create a temporary directory in " + base;
  // The error is built here, but it keeps the system's code from the last collision.
  exhausted.code = last_collision.code;
  exhausted.message = "too many temporary files exist";
  return exhausted;
}

platform::Result<std::string> create_temp_directory(const std::string& base) {
  TempNameGenerator names = TempNameGenerator::from_clock();
  // The generator is captured by reference so that its state advances from one attempt to the
  // next.
  return create_unique_directory(base, [&names](std::uint32_t attempt) {
    // Three collisions in a row suggest another process drawing the same
    // sequence: leave it.
    if (attempt == 4) names.reseed_from_os();
    return names.next();
  });
}

void check_temp_directory() {
#ifdef _WIN32
  constexpr std::string_view kSetBy = "TMP or TEMP";
#else
  constexpr std::string_view kSetBy = "TMPDIR";
#endif
  auto base = platform::fs::temp_directory();
  // The branches below run until one fails, so this holds the first failure: no directory, no
  // probe, or no removal.
  std::optional<platform::Error> problem;
  if (!base) {
    problem = base.error();
  } else if (auto probe = create_temp_directory(base.value()); !probe) {
    problem = probe.error();
  } else if (auto removed = platform::cleanup::remove_directory_with_retries(probe.value());
             !removed) {
    // The same removal as a home's, kept descriptors included: a directory
    // there that cannot be removed is as bad as one that cannot be made.
    platform::cleanup::report_not_removed(probe.value(), removed.error());
    problem = removed.error();
  }
  if (!problem) return;
  std::string message = "the temporary-files directory";
  // Without a base there is no path to name.
  if (base) message += " `" + base.value() + "`";
  message += " cannot hold the sandbox homes (it is set by ";
  message += kSetBy;
  message += "): " + problem->describe();
  runner::fail_configuration(std::move(message));
}

}  // namespace fdi
