// Memory for a child's output on Windows: address space reserved up front and
// committed in steps, so that the bytes stay contiguous as the mapping grows.
// A mapping that outgrows its reservation moves once into a larger one.
#include <windows.h>

#include <cstring>

#include "platform/output_os.h"

namespace platform::output_os {
namespace {

char* reserve_space(std::size_t bytes) noexcept {
  return static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
}

bool commit(char* begin, std::size_t length) noexcept {
  return VirtualAlloc(begin, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// A reservation of `reserve` bytes (of `bytes` when that much address space
// is not to be had) with `bytes` committed.
bool make(Mapping& mapping, std::size_t bytes, std::size_t reserve) noexcept {
  std::size_t reserved = reserve > bytes ? reserve : bytes;
  char* base = reserve_space(reserved);
  if (base == nullptr && reserved != bytes) {
    reserved = bytes;
    base = reserve_space(reserved);
  }
  if (base == nullptr) return false;
  if (!commit(base, bytes)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return false;
  }
  mapping = Mapping{base, bytes, reserved};
  return true;
}

}  // namespace

bool map(Mapping& mapping, std::size_t bytes, std::size_t reserve) noexcept {
  return make(mapping, bytes, reserve);
}

bool grow(Mapping& mapping, std::size_t bytes) noexcept {
  if (bytes <= mapping.committed) return true;
  if (bytes <= mapping.reserved) {
    if (!commit(mapping.base + mapping.committed, bytes - mapping.committed)) return false;
    mapping.committed = bytes;
    return true;
  }
  Mapping larger;
  const std::size_t twice = mapping.reserved * 2 > mapping.reserved ? mapping.reserved * 2 : bytes;
  if (!make(larger, bytes, twice)) return false;
  std::memcpy(larger.base, mapping.base, mapping.committed);
  unmap(mapping);
  mapping = larger;
  return true;
}

void unmap(Mapping& mapping) noexcept {
  if (mapping.base != nullptr) VirtualFree(mapping.base, 0, MEM_RELEASE);
  mapping = Mapping{};
}

}  // namespace platform::output_os
