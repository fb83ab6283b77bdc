// The process's resident memory as the system reports it, for benchmarks that
// weigh a component's peak memory. Native Linux builds only (/proc/self);
// elsewhere the figures are absent.
#ifndef BENCH_MEMORY_H
#define BENCH_MEMORY_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace bench {

struct MemoryStatus {
  std::optional<std::uint64_t> resident;       // bytes now (VmRSS)
  std::optional<std::uint64_t> peak_resident;  // bytes at the peak (VmHWM)
};

MemoryStatus memory_status();

// Parses the text of /proc/self/status.
MemoryStatus parse_memory_status(std::string_view status_text);

// Sets the peak back to the current resident size; false when the system
// cannot (then the peak counts from the start of the process).
bool reset_peak_resident();

}  // namespace bench

#endif  // BENCH_MEMORY_H
