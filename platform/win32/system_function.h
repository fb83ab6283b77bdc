// A function of the system looked up at run time, where older systems lack
// it. Private to platform/win32.
#ifndef PLATFORM_WIN32_SYSTEM_FUNCTION_H
#define PLATFORM_WIN32_SYSTEM_FUNCTION_H

#include <windows.h>

namespace platform::win32 {

// The function `name` of `module` as a pointer of type Fn; null when the
// module is not there (null) or lacks it.
template <typename Fn>
Fn system_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace platform::win32

#endif  // PLATFORM_WIN32_SYSTEM_FUNCTION_H
