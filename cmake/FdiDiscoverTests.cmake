# fdi_discover_tests: registers each case of a suite built with this project's
# test runner as a CTest test of its own, so that ctest selects (-R, -L),
# reruns (--rerun-failed), runs in parallel (-j), times out and reports
# (--output-junit) case by case.
#
#   fdi_discover_tests(<target>
#     [TEST_PREFIX prefix]           prepended to every case name
#     [TEST_SUFFIX suffix]           appended to every case name
#     [TEST_LIST var]                ctest-time variable that receives the test names
#                                    (default <target>_TESTS)
#     [EXTRA_ARGS arg...]            added to the command line of every test
#     [DISCOVERY_EXTRA_ARGS arg...]  added to the command line of the listing only
#     [WORKING_DIRECTORY dir]        where the tests and the listing run
#     [REPORT_DIR dir]               each test also writes its results to
#                                    <dir>/<test name>.log (--logfile)
#     [PROPERTIES name value...]     test properties for every test (LABELS, TIMEOUT, ...)
#     [DISCOVERY_TIMEOUT seconds]    limit of the listing run (default 5)
#     [DISCOVERY_MODE POST_BUILD|PRE_TEST])
#
# The cases are read from the suite's own JSON listing (`--list --format json`,
# which names every case with its ignore flag and reason). Each case becomes a
# test that runs `<target> --exact [EXTRA_ARGS] -- <name>`: the `--` ends the
# options, so that a case named like an option (`-q`, `--list`) is still a name.
# An ignored case carries the label `ignored: <reason>` (shown by `ctest -N -V`
# and `ctest --print-labels`) and runs as it is, ignored: CTest reports it
# skipped (SKIP_REGULAR_EXPRESSION on the run's result line, which counts one
# ignored case and nothing else, in the Pretty or Terse report), and a run that
# reports anything else fails (the same expression is required). With
# `--include-ignored` or `--ignored` among EXTRA_ARGS it runs as any other case.
#
# POST_BUILD (the default) lists the cases each time the target is linked; the
# target is linked again when the function's arguments change, so that a new
# prefix or property takes effect at the next build. PRE_TEST lists them when
# ctest starts and the executable or the arguments are newer than the last
# listing (a build machine that cannot run the executable still builds).
# A cross-built executable is run through the target's CROSSCOMPILING_EMULATOR
# (initialised from CMAKE_CROSSCOMPILING_EMULATOR), both to list and to test.
#
# A property value is one argument and is registered whole: ENVIRONMENT "A=1;B=2"
# sets both variables. A LABELS entry in PROPERTIES takes one value (a list of
# labels); the label of an ignored case is added to it.
#
# A report file name is the test name with every byte but letters, digits and
# `._-+=,@` written as %XX, so that two names never share a file.

include("${CMAKE_CURRENT_LIST_DIR}/FdiBracket.cmake")
set(_fdi_discover_script "${CMAKE_CURRENT_LIST_DIR}/FdiDiscoverTestsScript.cmake")

function(fdi_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TEST_PREFIX;TEST_SUFFIX;TEST_LIST;WORKING_DIRECTORY;REPORT_DIR;DISCOVERY_TIMEOUT;DISCOVERY_MODE"
    "EXTRA_ARGS;DISCOVERY_EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fdi_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "fdi_discover_tests: ${target} is not a target")
  endif()
  # One target, one set of tests: a second call would silently replace the
  # first one's tests (POST_BUILD) or register them twice (PRE_TEST).
  get_property(first_call TARGET ${target} PROPERTY FDI_DISCOVER_TESTS_CALLED_IN)
  if(first_call)
    message(FATAL_ERROR "fdi_discover_tests: the cases of ${target} are already registered "
      "(by the call in ${first_call}); call it once per target")
  endif()
  set_property(TARGET ${target} PROPERTY FDI_DISCOVER_TESTS_CALLED_IN "${CMAKE_CURRENT_LIST_FILE}")
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST "${target}_TESTS")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_filename_component(arg_WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}" ABSOLUTE
    BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  # A directory of the build tree may be made by the build; any other must be there now.
  string(FIND "${arg_WORKING_DIRECTORY}/" "${CMAKE_BINARY_DIR}/" in_build)
  if(NOT in_build EQUAL 0 AND NOT IS_DIRECTORY "${arg_WORKING_DIRECTORY}")
    message(FATAL_ERROR "fdi_discover_tests: the WORKING_DIRECTORY of ${target} does not exist: "
      "${arg_WORKING_DIRECTORY}")
  endif()
  if(DEFINED arg_REPORT_DIR)
    if(arg_REPORT_DIR STREQUAL "")
      message(FATAL_ERROR "fdi_discover_tests: REPORT_DIR of ${target} is empty")
    endif()
    get_filename_component(arg_REPORT_DIR "${arg_REPORT_DIR}" ABSOLUTE
      BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 5)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT MATCHES "^([0-9]+|[0-9]*\\.[0-9]+)$" OR arg_DISCOVERY_TIMEOUT EQUAL 0)
    message(FATAL_ERROR "fdi_discover_tests: DISCOVERY_TIMEOUT of ${target} must be a positive "
      "number of seconds, not `${arg_DISCOVERY_TIMEOUT}`")
  endif()
  if(NOT arg_DISCOVERY_MODE)
    set(arg_DISCOVERY_MODE POST_BUILD)
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(POST_BUILD|PRE_TEST)$")
    message(FATAL_ERROR "fdi_discover_tests: DISCOVERY_MODE must be POST_BUILD or PRE_TEST, "
      "not ${arg_DISCOVERY_MODE}")
  endif()
  list(LENGTH arg_PROPERTIES property_count)
  math(EXPR odd "${property_count} % 2")
  if(odd)
    list(GET arg_PROPERTIES -1 last)
    message(FATAL_ERROR "fdi_discover_tests: PROPERTIES of ${target} has no value for ${last}")
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(params_file "${base}_discovery_params.cmake")
  set(tests_file "${base}_tests.cmake")
  set(include_file "${base}_include.cmake")

  # Every setting goes to the listing script through one file, each value
  # bracket-quoted, so that lists and special characters arrive as given.
  set(params "# Generated by fdi_discover_tests for ${target}.\n")
  foreach(name IN ITEMS TEST_PREFIX TEST_SUFFIX TEST_LIST WORKING_DIRECTORY REPORT_DIR
                        DISCOVERY_TIMEOUT)
    fdi_bracket(value "${arg_${name}}")
    string(APPEND params "set(FDI_DISCOVER_${name} ${value})\n")
  endforeach()
  foreach(name IN ITEMS EXTRA_ARGS DISCOVERY_EXTRA_ARGS PROPERTIES)
    _fdi_bracket_list(value arg_${name})
    string(APPEND params "set(FDI_DISCOVER_${name} ${value})\n")
  endforeach()
  _fdi_bracket_list(value emulator)
  string(APPEND params "set(FDI_DISCOVER_EMULATOR ${value})\n")
  fdi_bracket(value "${target}")
  string(APPEND params "set(FDI_DISCOVER_TARGET ${value})\n")
  fdi_bracket(value "${tests_file}")
  string(APPEND params "set(FDI_DISCOVER_TESTS_FILE ${value})\n")
  # Written only when it changes: its time stamp says when the arguments last
  # changed, which decides whether the cases are listed again.
  set(old_params "")
  if(EXISTS "${params_file}")
    file(READ "${params_file}" old_params)
  endif()
  if(NOT old_params STREQUAL params)
    file(WRITE "${params_file}" "${params}")
  endif()

  fdi_bracket(q_tests "${tests_file}")
  fdi_bracket(q_params "${params_file}")
  fdi_bracket(q_script "${_fdi_discover_script}")
  fdi_bracket(q_not_built "${target}_NOT_BUILT")
  if(arg_DISCOVERY_MODE STREQUAL "POST_BUILD")
    add_custom_command(TARGET ${target} POST_BUILD
      BYPRODUCTS "${tests_file}"
      COMMAND "${CMAKE_COMMAND}" -D "FDI_DISCOVER_PARAMS=${params_file}"
              -D "FDI_DISCOVER_EXECUTABLE=$<TARGET_FILE:${target}>"
              -P "${_fdi_discover_script}"
      COMMENT "Listing the cases of ${target} for CTest"
      VERBATIM)
    # Changed arguments link the target again, and so list its cases again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${params_file}")
    set(content
      "if(EXISTS ${q_tests})\n"
      "  include(${q_tests})\n"
      "else()\n"
      "  add_test(${q_not_built} ${q_not_built})\n"
      "endif()\n")
  else()
    set(content
      "set(FDI_DISCOVER_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
      "if(NOT EXISTS \"\${FDI_DISCOVER_EXECUTABLE}\")\n"
      "  add_test(${q_not_built} ${q_not_built})\n"
      "else()\n"
      "  if(NOT EXISTS ${q_tests} OR \"\${FDI_DISCOVER_EXECUTABLE}\" IS_NEWER_THAN ${q_tests}\n"
      "     OR ${q_params} IS_NEWER_THAN ${q_tests})\n"
      "    set(FDI_DISCOVER_PARAMS ${q_params})\n"
      "    include(${q_script})\n"
      "  endif()\n"
      "  include(${q_tests})\n"
      "endif()\n")
  endif()
  string(JOIN "" content ${content})
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The list variable `list_var` as one bracket argument: its elements joined by
# semicolons, a semicolon inside an element kept escaped.
function(_fdi_bracket_list out list_var)
  set(joined "")
  set(first TRUE)
  foreach(item IN LISTS ${list_var})
    string(REPLACE ";" "\\;" item "${item}")
    if(first)
      set(joined "${item}")
      set(first FALSE)
    else()
      string(APPEND joined ";${item}")
    endif()
  endforeach()
  fdi_bracket(value "${joined}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
