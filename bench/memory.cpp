#include "bench/memory.h"

#include <charconv>

#include "platform/fs.h"

namespace bench {
namespace {

// The value of a "Name:   1234 kB" line, in bytes.
std::optional<std::uint64_t> field_bytes(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ':') {
      continue;
    }
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto parsed = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (parsed.ec != std::errc()) return std::nullopt;
    const std::string_view unit(parsed.ptr,
                                static_cast<std::size_t>(line.data() + line.size() - parsed.ptr));
    if (unit != " kB") return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace

MemoryStatus parse_memory_status(std::string_view status_text) {
  return {field_bytes(status_text, "VmRSS"), field_bytes(status_text, "VmHWM")};
}

// Only a native Linux build reads /proc/self: elsewhere the path may exist and
// describe some other process (a compatibility layer's server, for one).
#if defined(BENCH_PROC_SELF)

MemoryStatus memory_status() {
  const auto text = platform::fs::read_file("/proc/self/status");
  if (!text) return {};
  return parse_memory_status(text.value());
}

bool reset_peak_resident() {
  // Writing 5 to clear_refs resets the peak resident size (Linux 4.0 and later).
  return platform::fs::write_file("/proc/self/clear_refs", "5").ok();
}

#else

MemoryStatus memory_status() { return {}; }

bool reset_peak_resident() { return false; }

#endif

}  // namespace bench
