/*
 * Builds the production EnvLookup, which asks platform::get_env afresh on each call.
 */
#include "runner/env_lookup.h"

namespace runner {

EnvLookup process_env() {
  return [](std::string_view name) { return platform::get_env(name); };
}

}  // namespace runner
