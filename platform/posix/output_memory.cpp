// Memory for a child's output on POSIX: anonymous mappings, populated in bulk
// when made or grown (Linux: MADV_POPULATE_WRITE, huge pages where the
// mapping is large enough), grown with mremap so that nothing is copied.
// Elsewhere a grown mapping is a new one the bytes are copied into.
#include <sys/mman.h>

#include <cstring>

#include "platform/output_os.h"

namespace platform::output_os {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks for the pages of [begin, begin + length) to be there before they are
// written. Only a tuning: where the system cannot, each page arrives on its
// first write instead.
void populate([[maybe_unused]] char* begin, [[maybe_unused]] std::size_t length) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  (void)::madvise(begin, length, MADV_POPULATE_WRITE);
#endif
}

// Large mappings are worth huge pages: fewer faults and fewer TLB misses.
void prefer_huge_pages([[maybe_unused]] char* base, [[maybe_unused]] std::size_t length) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (length >= kHugePage) (void)::madvise(base, length, MADV_HUGEPAGE);
#endif
}

char* map_fresh(std::size_t bytes) noexcept {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

}  // namespace

bool map(Mapping& mapping, std::size_t bytes, std::size_t /*reserve*/) noexcept {
  char* base = map_fresh(bytes);
  if (base == nullptr) return false;
  prefer_huge_pages(base, bytes);
  populate(base, bytes);
  mapping = Mapping{base, bytes, bytes};
  return true;
}

bool grow(Mapping& mapping, std::size_t bytes) noexcept {
  if (bytes <= mapping.committed) return true;
#if defined(__linux__)
  void* p = ::mremap(mapping.base, mapping.committed, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  char* base = static_cast<char*>(p);
  prefer_huge_pages(base, bytes);
#else
  char* base = map_fresh(bytes);
  if (base == nullptr) return false;
  std::memcpy(base, mapping.base, mapping.committed);
  ::munmap(mapping.base, mapping.committed);
#endif
  populate(base + mapping.committed, bytes - mapping.committed);
  mapping = Mapping{base, bytes, bytes};
  return true;
}

void unmap(Mapping& mapping) noexcept {
  if (mapping.base != nullptr) ::munmap(mapping.base, mapping.reserved);
  mapping = Mapping{};
}

}  // namespace platform::output_os
