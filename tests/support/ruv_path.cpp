// Compiled into each executable, with the header that the build generates for
// that executable: RUV_EXE_PATH, the absolute path of its tool.
#include "tests/support/ruv_path.h"

#include "ruv_path_value.h"

#ifndef RUV_EXE_PATH
#error "ruv_path_value.h must define RUV_EXE_PATH"
#endif

namespace fdi {

std::string_view built_in_ruv_path() { return RUV_EXE_PATH; }

}  // namespace fdi
