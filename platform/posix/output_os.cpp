// Memory for a child's output on POSIX: anonymous mappings, populated in bulk
// when made or grown (Linux: MADV_POPULATE_WRITE, huge pages where the
// mapping is large enough), grown with mremap so that nothing is copied.
// Elsewhere (and under ThreadSanitizer) a grown mapping is a new one the bytes
// are copied into.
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

// ThreadSanitizer does not follow a mapping that mremap moves: the shadow of
// the old place keeps the writes made there, so the next mapping that lands
// on that address seems to race with them. Under it a grown mapping is a new
// one the bytes are copied into, as on systems without mremap.
#if defined(__SANITIZE_THREAD__)
#define FDI_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FDI_THREAD_SANITIZER 1
#endif
#endif
#if defined(__linux__) && !defined(FDI_THREAD_SANITIZER)
constexpr bool kMoveWithMremap = true;
#else
constexpr bool kMoveWithMremap = false;
#endif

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
  char* base = nullptr;
  if constexpr (kMoveWithMremap) {
#if defined(__linux__)
    void* p = ::mremap(mapping.base, mapping.committed, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    base = static_cast<char*>(p);
    prefer_huge_pages(base, bytes);
#endif
  } else {
    base = map_fresh(bytes);
    if (base == nullptr) return false;
    std::memcpy(base, mapping.base, mapping.committed);
    ::munmap(mapping.base, mapping.committed);
  }
  populate(base + mapping.committed, bytes - mapping.committed);
  mapping = Mapping{base, bytes, bytes};
  return true;
}

void unmap(Mapping& mapping) noexcept {
  if (mapping.base != nullptr) ::munmap(mapping.base, mapping.reserved);
  mapping = Mapping{};
}

}  // namespace platform::output_os
