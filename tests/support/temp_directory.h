// Fresh directories in the temporary-files directory, where the sandbox homes
// go, and the suite's check that it can hold them.
#ifndef TESTS_SUPPORT_TEMP_DIRECTORY_H
#define TESTS_SUPPORT_TEMP_DIRECTORY_H

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"

namespace fdi {

inline constexpr std::uint32_t kMaxTempDirAttempts = 65536;

// Creates exactly one new directory in `base`, named by `name_for_attempt`
// (called with attempt numbers 1, 2, ...). A name that exists already is
// retried with the next attempt; any other error ends at once. After
// kMaxTempDirAttempts collisions: an AlreadyExists error "too many temporary
// files exist" naming `base`. Returns the new directory's path.
platform::Result<std::string> create_unique_directory(
    const std::string& base, const std::function<std::string(std::uint32_t)>& name_for_attempt);

// create_unique_directory with a TempNameGenerator that is reseeded from the
// OS random source when the fourth attempt is reached.
platform::Result<std::string> create_temp_directory(const std::string& base);

// The suite's configuration check of the temporary-files directory, where the
// homes go: it must exist and take a new directory (one is made and removed at
// once), else the run stops before any case (runner::fail_configuration) with
// one line naming the directory, the variable that sets it and the reason.
void check_temp_directory();

}  // namespace fdi

#endif  // TESTS_SUPPORT_TEMP_DIRECTORY_H
