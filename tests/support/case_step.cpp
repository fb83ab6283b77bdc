#include "tests/support/case_step.h"

#include <cstring>

namespace fdi {
namespace {

// A plain pointer: a thread-local with a destructor would allocate on first use.
thread_local const char* tls_step = nullptr;

}  // namespace

void set_case_step(const char* step) noexcept { tls_step = step; }

const char* case_step() noexcept { return tls_step != nullptr ? tls_step : "running the case"; }

OutOfMemoryInStep::OutOfMemoryInStep(const char* step) noexcept {
  constexpr char kHead[] = "out of memory while ";
  constexpr std::size_t kHeadLength = sizeof kHead - 1;
  std::memcpy(text_, kHead, kHeadLength);
  std::size_t length = std::strlen(step);
  if (length > sizeof text_ - kHeadLength - 1) length = sizeof text_ - kHeadLength - 1;
  std::memcpy(text_ + kHeadLength, step, length);
  text_[kHeadLength + length] = '\0';
}

}  // namespace fdi
