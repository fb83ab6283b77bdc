#include "tests/support/case_step.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace fdi {
namespace {

void reads_the_spool_short_of_memory() {
  set_case_step("reading the spool");
  throw std::bad_alloc();
}

void fails_before_any_step() { throw std::bad_alloc(); }

void fails_otherwise() {
  set_case_step("reading the spool");
  throw std::runtime_error("not memory");
}

std::string what_escapes(void (*body)()) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing";
}

TEST(CaseStep, AnAllocationFailureNamesTheStepTheCaseHadComeTo) {
  EXPECT_EQ(what_escapes(naming_out_of_memory<reads_the_spool_short_of_memory>),
            "out of memory while reading the spool");
  // Each case starts without a step of its own.
  EXPECT_EQ(what_escapes(naming_out_of_memory<fails_before_any_step>),
            "out of memory while running the case");
  EXPECT_EQ(what_escapes(naming_out_of_memory<fails_otherwise>), "not memory");
  // A long step is cut to fit; the text is made without allocating.
  const std::string long_step(200, 's');
  const OutOfMemoryInStep cut(long_step.c_str());
  EXPECT_EQ(std::string(cut.what()), "out of memory while " + std::string(75, 's'));
}

}  // namespace
}  // namespace fdi
