# Installing and packaging: `cmake --install` puts the suite and the stand-in in
# bin/ and the guide at the top of the prefix, a tree that runs wherever it is
# copied (the suite runs the stand-in beside it unless told otherwise); CPack
# makes that tree an archive, a ZIP for Windows and a .tar.gz elsewhere, named
# file_drop_integration-VERSION-SYSTEM.
include(GNUInstallDirs)

install(TARGETS file_drop_integration ruv-standin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The guide names the files and the package as installed: it is written with
# the version and the executable suffix of this build.
if(WIN32)
  set(FDI_PACKAGE_SYSTEM win64)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(FDI_PACKAGE_SYSTEM win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" FDI_PACKAGE_SYSTEM)
  set(CPACK_GENERATOR TGZ)
endif()
set(FDI_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${FDI_PACKAGE_SYSTEM}")
configure_file(${PROJECT_SOURCE_DIR}/docs/GUIDE.md.in ${PROJECT_BINARY_DIR}/GUIDE.md @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/GUIDE.md DESTINATION .)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "End-to-end test suite for the file-drop feature of ruv")
set(CPACK_SYSTEM_NAME ${FDI_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_FILE_NAME ${FDI_PACKAGE_FILE_NAME})
# The archives hold one directory of the package's name; the guide is its first file.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
