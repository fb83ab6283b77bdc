# Third-party libraries: SQLite 3 and GoogleTest.
#
# Natively both come from the system (Debian's libsqlite3-dev and googletest).
# A Windows cross build compiles GoogleTest from /usr/src/googletest and SQLite
# from the pinned amalgamation (cmake/SqliteAmalgamation.cmake).

if(WIN32)
  include(cmake/SqliteAmalgamation.cmake)
  # GoogleTest from its Debian sources, built with the cross compiler.
  set(FDI_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
  if(NOT EXISTS ${FDI_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${FDI_GOOGLETEST_SOURCE_DIR} "
      "(install Debian's googletest package, or set FDI_GOOGLETEST_SOURCE_DIR)")
  endif()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${FDI_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  # Recent GoogleTest versions define the namespaced names themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  find_package(Threads REQUIRED)
else()
  find_package(SQLite3 REQUIRED)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
  # GCC's libbacktrace (libgcc-12-dev) names the frames of a backtrace from the
  # executable's own symbol table and line tables, in a static link too. It sits
  # in the GCC installation the compiler links with (Clang uses it as well); its
  # header is in that installation's private include directory.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
    OUTPUT_VARIABLE fdi_backtrace_guess OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(fdi_gcc_dir "${fdi_backtrace_guess}" DIRECTORY)
  find_library(FDI_BACKTRACE_ARCHIVE NAMES libbacktrace.a HINTS "${fdi_gcc_dir}" REQUIRED)
  find_path(FDI_BACKTRACE_INCLUDE_DIR backtrace.h HINTS "${fdi_gcc_dir}/include" REQUIRED)
  # Only the one header is put on the include path: that directory also holds
  # GCC's own builtin headers, which must not reach another compiler.
  configure_file("${FDI_BACKTRACE_INCLUDE_DIR}/backtrace.h"
    "${CMAKE_BINARY_DIR}/_deps/backtrace/backtrace.h" COPYONLY)
  add_library(fdi_backtrace STATIC IMPORTED)
  set_target_properties(fdi_backtrace PROPERTIES IMPORTED_LOCATION "${FDI_BACKTRACE_ARCHIVE}")
  target_include_directories(fdi_backtrace SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/_deps/backtrace")
  if(FDI_STATIC_LINK)
    # Debian's static SQLite (libsqlite3-dev), with what it needs from the
    # system: the maths library, dlopen and threads.
    find_library(FDI_SQLITE3_ARCHIVE NAMES libsqlite3.a REQUIRED)
    set_target_properties(SQLite::SQLite3 PROPERTIES
      IMPORTED_LOCATION "${FDI_SQLITE3_ARCHIVE}"
      INTERFACE_LINK_LIBRARIES "m;${CMAKE_DL_LIBS};Threads::Threads")
  endif()
endif()

# The test programs: GoogleTest and its main. Their own code (the test bodies,
# GoogleTest's assertion templates, and GoogleTest itself where it is built
# here) is compiled without optimisation in every build: it checks the
# libraries, which keep the build's own flags, and optimising it takes a third
# or more of the test programs' compile time for no gain in what they check.
set(fdi_test_code_options "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<NOT:$<CXX_COMPILER_ID:MSVC>>>:-O0>")
add_library(fdi_gtest INTERFACE)
target_link_libraries(fdi_gtest INTERFACE GTest::gtest GTest::gtest_main)
target_compile_options(fdi_gtest INTERFACE ${fdi_test_code_options})
if(TARGET gtest)
  target_compile_options(gtest PRIVATE ${fdi_test_code_options})
  target_compile_options(gtest_main PRIVATE ${fdi_test_code_options})
endif()
