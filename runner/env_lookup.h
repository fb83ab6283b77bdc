// How the runner reads environment variables, so that tests can supply a table.
#ifndef RUNNER_ENV_LOOKUP_H
#define RUNNER_ENV_LOOKUP_H

#include <functional>
#include <string_view>

#include "platform/env.h"

namespace runner {

// Looks up one environment variable; the process environment in production,
// a table in tests.
using EnvLookup = std::function<platform::EnvValue(std::string_view)>;
EnvLookup process_env();

}  // namespace runner

#endif  // RUNNER_ENV_LOOKUP_H
