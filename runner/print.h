// The print facility for test bodies. While the calling thread's output is
// captured, the bytes go into the running test's capture buffer in write order;
// otherwise straight to the console.
#ifndef RUNNER_PRINT_H
#define RUNNER_PRINT_H

#include <memory>
#include <string>
#include <string_view>

namespace runner {

void print_out(std::string_view text);  // the body's standard output
void print_err(std::string_view text);  // the body's standard error

// print_out for a text the caller shares: a capture buffer holds it with the
// caller instead of copying it (a long text is held once).
void print_out(std::shared_ptr<const std::string> text);

// The name of the test running on the calling thread ("main" on the process's
// first thread outside a test).
std::string current_test_name();

}  // namespace runner

#endif  // RUNNER_PRINT_H
