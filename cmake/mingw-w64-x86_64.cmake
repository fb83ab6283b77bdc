# Cross build for Windows x86-64 with mingw-w64 (the posix thread model), every
# executable linked statically so that each .exe runs on its own. Tests run
# under wine through the crosscompiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FDI_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FDI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FDI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FDI_MINGW_PREFIX}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Debug information in the DWARF version that dbghelp reads (wine's included),
# so that backtraces name functions. RelWithDebInfo keeps only what they use,
# function names and line tables (-g1): full information makes every object
# and every static link about twice as large, and the build a quarter slower.
# -g1 comes after -gdwarf-4, which would otherwise raise the level to -g.
# RelWithDebInfo's flags are set whole (a cache entry, as a preset or -D would):
# CMake appends its own defaults (-O2 -g -DNDEBUG) to an _INIT value, and their
# -g would raise the level back to full information.
set(CMAKE_C_FLAGS_DEBUG_INIT "-g -gdwarf-4")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -gdwarf-4")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -gdwarf-4 -g1 -DNDEBUG" CACHE STRING
  "Flags used by the C compiler during RELWITHDEBINFO builds.")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -gdwarf-4 -g1 -DNDEBUG" CACHE STRING
  "Flags used by the CXX compiler during RELWITHDEBINFO builds.")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Libraries and headers come from the mingw-w64 sysroot only; programs run on
# the build machine are found on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FDI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the .exe files under wine (/usr/lib/wine/wine64) through a small
# wrapper that turns wine's own messages off and uses a private prefix under
# build/, so that ctest needs no environment set up first. The `windows` preset
# names the same wrapper; an emulator given on the command line wins.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(fdi_windows_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/windows-run" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${fdi_windows_run}" CACHE FILEPATH "Runs a cross-built .exe on the build machine")
endif()
