// The usage text that --help prints.
#ifndef RUNNER_USAGE_H
#define RUNNER_USAGE_H

#include <string>
#include <string_view>

namespace runner {

// The full usage text for a program path ("..." when there are no arguments).
std::string usage_text(std::string_view program);

}  // namespace runner

#endif  // RUNNER_USAGE_H
