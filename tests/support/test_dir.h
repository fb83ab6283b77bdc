// A private scratch directory for one unit test, removed afterwards.
#ifndef TESTS_SUPPORT_TEST_DIR_H
#define TESTS_SUPPORT_TEST_DIR_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runner/check.h"
#include "tests/support/sandbox_home.h"

namespace fdi::testing {

// A fresh directory under the temporary-files directory; removed with its tree
// when the object goes.
class TestDir {
 public:
  TestDir() : home_(setup_home()) {}
  const std::string& path() const { return home_.path(); }

 private:
  SandboxHome home_;
};

// Runs `step`, which must fail the running case; returns the failure message.
inline std::string failure_message(const std::function<void()>& step) {
  try {
    step();
  } catch (const runner::TestFailure& failure) {
    return failure.message();
  }
  ADD_FAILURE() << "the step did not fail";
  return {};
}

}  // namespace fdi::testing

#endif  // TESTS_SUPPORT_TEST_DIR_H
