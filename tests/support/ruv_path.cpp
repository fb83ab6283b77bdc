// Compiled into each executable with RUV_EXE_PATH set to that executable's tool.
#include "tests/support/ruv_path.h"

#ifndef RUV_EXE_PATH
#error "RUV_EXE_PATH must name the absolute path of the ruv executable"
#endif

namespace fdi {

std::string_view ruv_executable_path() { return RUV_EXE_PATH; }

}  // namespace fdi
