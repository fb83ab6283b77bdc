// Deep chains of directories for the benchmarks, built without ever naming a
// long path: each level is created and opened relative to the level above.
#ifndef BENCH_CHAIN_H
#define BENCH_CHAIN_H

#include <cstdint>
#include <string>

namespace bench {

// Creates `depth` nested directories named "d" below the existing directory
// `root`. Each level is created and opened through the open directory above
// it, and only two directories are open at a time, so neither the length of
// the deepest path nor the descriptor limit bounds the depth. Ends the
// program through fail() when a step fails, naming the level.
void make_chain_below(const std::string& root, std::uint64_t depth);

}  // namespace bench

#endif  // BENCH_CHAIN_H
