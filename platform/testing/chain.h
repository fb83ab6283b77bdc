// Deep chains of directories for tests and benchmarks, built without ever
// naming a long path: each level is created and opened relative to the level
// above it.
#ifndef PLATFORM_TESTING_CHAIN_H
#define PLATFORM_TESTING_CHAIN_H

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Creates `depth` nested directories named "d" below the existing directory
// `root`. Each level is created and opened through the open directory above
// it and only two are open at a time, so neither the length of the deepest
// path nor the descriptor limit bounds the depth. The error names the level
// that could not be made.
Result<void> make_chain(const std::string& root, std::uint64_t depth);

namespace chain_detail {
// The operation of a failed step: "`what` at level `level`".
inline std::string at_level(std::string_view what, std::uint64_t level) {
  char digits[20];
  const auto written = std::to_chars(digits, digits + sizeof digits, level);
  return std::string(what) + " at level " + std::string(digits, written.ptr);
}
}  // namespace chain_detail

}  // namespace platform

#endif  // PLATFORM_TESTING_CHAIN_H
