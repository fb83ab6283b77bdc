/*
 * Draws temporary directory names from a small 64-bit state. The seed mixes clock, process and
 * thread, so that processes and threads starting together are likely to get different sequences;
 * each character then advances the state once.
 */
#include "tests/support/temp_name.h"

#include <cstddef>
#include <string_view>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace fdi {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomChars = 6;

// splitmix64: one 64-bit add and a mixing function per output.
std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

TempNameGenerator TempNameGenerator::from_clock() {
  // A failing clock counts as 0, leaving process and thread to set the seed apart.
  const base::UInt128 nanos = platform::wall_clock_nanos().value_or(0);
  std::uint64_t seed = nanos.low() ^ nanos.high();
  seed ^= static_cast<std::uint64_t>(platform::current_process_id()) << 32;
  // The multiplication spreads a small thread id over all 64 bits.
  seed ^= platform::current_thread_id() * 0x9E3779B97F4A7C15ULL;
  return TempNameGenerator(seed);
}

std::string TempNameGenerator::next() {
  std::string name = ".tmp";
  for (std::size_t i = 0; i < kRandomChars; ++i) {
    name += kAlphabet[splitmix64(state_) % kAlphabet.size()];
  }
  return name;
}

void TempNameGenerator::reseed_from_os() {
  std::uint64_t seed = 0;
  // Filled through a local, so a failed call leaves the sequence untouched.
  if (platform::fs::os_random(&seed, sizeof seed)) state_ = seed;
}

}  // namespace fdi
