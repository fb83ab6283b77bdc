// Names for temporary directories.
#ifndef TESTS_SUPPORT_TEMP_NAME_H
#define TESTS_SUPPORT_TEMP_NAME_H

#include <cstdint>
#include <string>

namespace fdi {

// Names for temporary directories: ".tmp" and 6 characters from A-Z, a-z, 0-9,
// drawn from a fast non-cryptographic generator.
class TempNameGenerator {
 public:
  explicit TempNameGenerator(std::uint64_t seed) : state_(seed) {}
  // A generator seeded from the clock, the process and the thread.
  static TempNameGenerator from_clock();

  std::string next();
  // Replaces the state with bytes from the OS random source; keeps the state
  // when that source fails.
  void reseed_from_os();

 private:
  std::uint64_t state_;
};

}  // namespace fdi

#endif  // TESTS_SUPPORT_TEMP_NAME_H
