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
endif()
