# Third-party libraries: SQLite 3 and GoogleTest.
#
# Natively both come from the system (Debian's libsqlite3-dev and googletest).
# A Windows cross build compiles GoogleTest from /usr/src/googletest and SQLite
# from the pinned amalgamation (cmake/SqliteAmalgamation.cmake).

if(WIN32)
  include(cmake/SqliteAmalgamation.cmake)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
else()
  find_package(SQLite3 REQUIRED)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
endif()
