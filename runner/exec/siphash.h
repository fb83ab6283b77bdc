// SipHash-1-3 with a 128-bit key.
#ifndef RUNNER_SIPHASH_H
#define RUNNER_SIPHASH_H

#include <cstdint>
#include <string_view>

namespace runner {

// One compression round per message block, three finalisation rounds.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace runner

#endif  // RUNNER_SIPHASH_H
