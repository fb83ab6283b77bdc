// Compiled into each executable, with the header that the build generates for
// that executable: RUV_EXE_PATH, the absolute path of its configured tool
// (empty for the bundled stand-in), and RUV_STANDIN_NAME, the stand-in's file
// name (empty when the executable never falls back to it).
#include "tests/support/ruv_path.h"

#include "ruv_path_value.h"

#if !defined(RUV_EXE_PATH) || !defined(RUV_STANDIN_NAME)
#error "ruv_path_value.h must define RUV_EXE_PATH and RUV_STANDIN_NAME"
#endif

namespace fdi {

BuiltInTool built_in_tool() { return {RUV_EXE_PATH, RUV_STANDIN_NAME}; }

}  // namespace fdi
