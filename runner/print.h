// The print facility for test bodies. While the calling thread's output is
// captured, the bytes go into the running test's capture buffer in write order;
// otherwise straight to the console.
#ifndef RUNNER_PRINT_H
#define RUNNER_PRINT_H

#include <string_view>

namespace runner {

void print_out(std::string_view text);  // the body's standard output
void print_err(std::string_view text);  // the body's standard error

}  // namespace runner

#endif  // RUNNER_PRINT_H
