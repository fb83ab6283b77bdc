// The error a report write can end with.
#ifndef RUNNER_IO_ERROR_H
#define RUNNER_IO_ERROR_H

#include <stdexcept>

#include "platform/error.h"

namespace runner {

// Raised by ConsoleWriter and the log file when writing fails; the run loop
// turns it into its error exit.
class IoError : public std::runtime_error {
 public:
  explicit IoError(platform::Error error)
      : std::runtime_error(error.describe()), error_(std::move(error)) {}
  const platform::Error& error() const { return error_; }

 private:
  platform::Error error_;
};

}  // namespace runner

#endif  // RUNNER_IO_ERROR_H
