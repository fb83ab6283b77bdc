// A switch over the global allocation functions of a test program that links
// platform/testing/allocation_switch.cpp: allocations fail while it is set,
// as they do when the address space is exhausted. For tests only.
#ifndef PLATFORM_TESTING_ALLOCATION_SWITCH_H
#define PLATFORM_TESTING_ALLOCATION_SWITCH_H

#include <atomic>
#include <cstddef>

// Set: every C++ allocation fails.
extern std::atomic<bool> g_refuse_allocations;
// Every C++ allocation of at least this many bytes fails (the default, the
// largest size, refuses none in practice).
extern std::atomic<std::size_t> g_refuse_allocations_from;

#endif  // PLATFORM_TESTING_ALLOCATION_SWITCH_H
