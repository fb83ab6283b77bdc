// What a case is doing, so that an allocation that fails inside it names the
// step ("out of memory while running ruv") instead of reading a bare "out of
// memory".
#ifndef TESTS_SUPPORT_CASE_STEP_H
#define TESTS_SUPPORT_CASE_STEP_H

#include <exception>
#include <new>

namespace fdi {

// Sets the calling thread's step: a text that lives for the whole run (a
// literal), completing "out of memory while ...".
void set_case_step(const char* step) noexcept;
// The calling thread's step; "running the case" when none was set.
const char* case_step() noexcept;

// An allocation that failed during a step: what() reads "out of memory while
// STEP", made without allocating.
class OutOfMemoryInStep final : public std::exception {
 public:
  explicit OutOfMemoryInStep(const char* step) noexcept;
  const char* what() const noexcept override { return text_; }

 private:
  char text_[96];
};

// A case body that turns an allocation failure into OutOfMemoryInStep with
// the step the body had come to.
template <void (*Body)()>
void naming_out_of_memory() {
  set_case_step(nullptr);
  try {
    Body();
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryInStep(case_step());
  }
}

}  // namespace fdi

#endif  // TESTS_SUPPORT_CASE_STEP_H
