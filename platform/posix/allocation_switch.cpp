// The platform tests' global allocation functions, with a switch that makes
// every allocation fail. Kept apart from the tests so that no call site sees
// both the allocation and its release inlined.
#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<bool> g_refuse_allocations{false};

void* operator new(std::size_t size) {
  if (g_refuse_allocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
