// What a clean-up register holds, for the tests of the register and of its
// users (the launcher enters each tree it runs).
#ifndef PLATFORM_TESTING_CLEANUP_PROBE_H
#define PLATFORM_TESTING_CLEANUP_PROBE_H

#include <cstddef>
#include <mutex>

#include "platform/cleanup.h"

namespace platform::testing {

struct RegisterProbe {
  static std::size_t directory_count(const cleanup::Register& reg) {
    std::lock_guard<std::mutex> lock(reg.mutex_);
    return reg.directories_.size();
  }
  static std::size_t child_tree_count(const cleanup::Register& reg) {
    std::lock_guard<std::mutex> lock(reg.mutex_);
    return reg.trees_.size();
  }
};

}  // namespace platform::testing

#endif  // PLATFORM_TESTING_CLEANUP_PROBE_H
