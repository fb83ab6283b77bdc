// Process helpers for tests and test programs: a process started and left
// running, and a look at whether a process still runs. Not part of the
// launcher (platform/process.h), which starts no process it does not end.
#ifndef PLATFORM_TESTING_PROCESS_HELPERS_H
#define PLATFORM_TESTING_PROCESS_HELPERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// Starts `program` with `args` and does not wait for it (for test helpers that
// need a descendant which outlives them). With `inherit_std_streams` the new
// process shares this process's standard streams; otherwise they are connected
// to the null device. The new process stays in this process's process group
// (job object on Windows). Returns its process id.
Result<std::uint32_t> spawn_detached(const std::string& program,
                                     const std::vector<std::string>& args,
                                     bool inherit_std_streams);

// Whether a process with this id is still running (not ended, not a zombie).
bool process_running(std::uint32_t pid);

}  // namespace platform

#endif  // PLATFORM_TESTING_PROCESS_HELPERS_H
