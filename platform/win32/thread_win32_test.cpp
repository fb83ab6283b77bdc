#include <windows.h>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace platform {
namespace {

// The count is the system-information query's, also for a process kept to
// one of its processors (as `start /affinity` or a job does).
TEST(ThreadWin32Test, CountsTheSystemsProcessorsWhateverTheAffinity) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask), 0)
      << "GetProcessAffinityMask: " << GetLastError();
  if ((process_mask & (process_mask - 1)) == 0)
    GTEST_SKIP() << "this process runs on one processor";
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), lowest), 0)
      << "SetProcessAffinityMask: " << GetLastError();
  const unsigned kept = logical_processor_count();
  ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), process_mask), 0)
      << "SetProcessAffinityMask: " << GetLastError();
  EXPECT_EQ(kept, info.dwNumberOfProcessors);
  EXPECT_EQ(logical_processor_count(), info.dwNumberOfProcessors);
}

}  // namespace
}  // namespace platform
