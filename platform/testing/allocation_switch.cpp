// The global allocation functions of the tests that link this file, with a
// switch that makes every allocation fail, or every allocation from a size
// (allocation_switch.h). Kept apart from the tests so that no call site sees
// both the allocation and its release inlined. Every replaceable form but the
// aligned ones is replaced, so that no block is released by a function other
// than the one matching its allocation (the sanitizers check that pairing).
#include "platform/testing/allocation_switch.h"

#include <cstdint>
#include <cstdlib>
#include <new>

std::atomic<bool> g_refuse_allocations{false};
std::atomic<std::size_t> g_refuse_allocations_from{SIZE_MAX};

namespace {

void* allocate_or_null(std::size_t size) noexcept {
  if (g_refuse_allocations.load(std::memory_order_relaxed) ||
      size >= g_refuse_allocations_from.load(std::memory_order_relaxed)) {
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size) {
  if (void* block = allocate_or_null(size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
