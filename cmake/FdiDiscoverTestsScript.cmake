# Lists the cases of one suite executable and writes the CTest file that
# registers each of them (see FdiDiscoverTests.cmake). Runs as a script
# (cmake -P, after a build) or is included by ctest before the tests start.
#
# Inputs: FDI_DISCOVER_PARAMS (the settings file fdi_discover_tests wrote) and
# FDI_DISCOVER_EXECUTABLE (the suite).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/FdiBracket.cmake")

# The elements of the list variable `list_var`, each as a bracket argument,
# separated by blanks.
function(_fdi_discover_arguments out list_var)
  set(text "")
  foreach(item IN LISTS ${list_var})
    fdi_bracket(q "${item}")
    string(APPEND text " ${q}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_fdi_discover_json out line member)
  string(JSON value ERROR_VARIABLE error GET "${line}" ${member})
  if(error)
    set(_fdi_discover_error "member `${member}` missing from a listing line: ${line}" PARENT_SCOPE)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# `name` as a file name: every byte but letters, digits and `._-+=,@` becomes
# %XX, so that distinct names stay distinct on every file system.
function(_fdi_discover_file_name out name)
  if(name MATCHES "^[A-Za-z0-9._+=,@-]+$" AND NOT name MATCHES "^[.]+$")
    set(${out} "${name}" PARENT_SCOPE)
    return()
  endif()
  set(encoded "")
  string(LENGTH "${name}" length)
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${name}" ${i} 1 c)
    if(c MATCHES "^[A-Za-z0-9_+=,@-]$")
      string(APPEND encoded "${c}")
    else()
      string(HEX "${c}" hex)
      string(TOUPPER "${hex}" hex)
      string(REGEX REPLACE "(..)" "%\\1" hex "${hex}")
      string(APPEND encoded "${hex}")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Lists the cases and writes the tests file. A problem is handed back in
# `_fdi_discover_error` rather than raised here, so that the policy scope this
# script opened is closed before the error ends it.
function(_fdi_discover_tests_write)
  include("${FDI_DISCOVER_PARAMS}")
  set(exe "${FDI_DISCOVER_EXECUTABLE}")
  set(dir "${FDI_DISCOVER_WORKING_DIRECTORY}")
  if(NOT IS_DIRECTORY "${dir}")
    set(_fdi_discover_error "the working directory ${dir} does not exist" PARENT_SCOPE)
    return()
  endif()

  # The JSON listing sits behind the runner's gate for development-only
  # options; the gate is opened for the listing alone.
  if(DEFINED ENV{SUITE_ALLOW_UNSTABLE})
    set(gate_was "$ENV{SUITE_ALLOW_UNSTABLE}")
  endif()
  set(ENV{SUITE_ALLOW_UNSTABLE} 1)
  # A listing changes nothing, so one that ran out of time is tried once more:
  # an emulator may hang now and then as a program ends.
  foreach(attempt RANGE 1 2)
    execute_process(
      COMMAND ${FDI_DISCOVER_EMULATOR} "${exe}" -Z unstable-options --format json --list
              ${FDI_DISCOVER_DISCOVERY_EXTRA_ARGS}
      WORKING_DIRECTORY "${dir}"
      TIMEOUT ${FDI_DISCOVER_DISCOVERY_TIMEOUT}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE listing
      ERROR_VARIABLE errors)
    if(NOT status MATCHES "timeout")
      break()
    endif()
  endforeach()
  if(DEFINED gate_was)
    set(ENV{SUITE_ALLOW_UNSTABLE} "${gate_was}")
  else()
    unset(ENV{SUITE_ALLOW_UNSTABLE})
  endif()
  if(NOT status STREQUAL "0")
    set(_fdi_discover_error "listing the cases of ${exe} failed (${status}):\n${listing}${errors}"
      PARENT_SCOPE)
    return()
  endif()
  string(STRIP "${listing}" stripped)
  if(stripped STREQUAL "")
    set(_fdi_discover_error "the listing of ${exe} is empty (it printed nothing on its standard "
      "output)${errors}" PARENT_SCOPE)
    return()
  endif()

  # The listing's lines become one CMake list, walked once. A semicolon, which
  # would split an element, can stand only inside a JSON string and is written
  # there as the escape the JSON reader turns back into one. Brackets, which
  # would keep CMake from splitting between them, are swapped for two control
  # characters that JSON text never holds raw, and swapped back line by line.
  string(ASCII 30 open_mark)
  string(ASCII 31 close_mark)
  string(REPLACE ";" "\\u003b" lines "${listing}")
  string(REPLACE "[" "${open_mark}" lines "${lines}")
  string(REPLACE "]" "${close_mark}" lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")

  _fdi_discover_arguments(command FDI_DISCOVER_EMULATOR)
  fdi_bracket(q "${exe}")
  string(APPEND command " ${q}")
  _fdi_discover_arguments(extra FDI_DISCOVER_EXTRA_ARGS)
  if(NOT FDI_DISCOVER_REPORT_DIR STREQUAL "")
    file(MAKE_DIRECTORY "${FDI_DISCOVER_REPORT_DIR}")
  endif()

  # The user's properties, each value one argument, with their LABELS kept
  # apart: an ignored case adds its own label to them.
  set(properties "")
  set(labels "")
  set(key "")
  foreach(item IN LISTS FDI_DISCOVER_PROPERTIES)
    if(key STREQUAL "")
      set(key "${item}")
    elseif(key STREQUAL "LABELS")
      list(APPEND labels "${item}")
      set(key "")
    else()
      fdi_bracket(q_key "${key}")
      fdi_bracket(q_value "${item}")
      string(APPEND properties " ${q_key} ${q_value}")
      set(key "")
    endif()
  endforeach()
  if(NOT key STREQUAL "")
    set(_fdi_discover_error "PROPERTIES has no value for ${key}" PARENT_SCOPE)
    return()
  endif()
  fdi_bracket(q_dir "${dir}")
  # An ignored case runs without --include-ignored and is reported skipped
  # when its run reports it ignored: the result line then counts one ignored
  # case and nothing else (the Pretty and Terse reports; `.` stands for the
  # `;`, which would split the property's list). Any other run fails: the
  # same expression is required. With --include-ignored or --ignored among
  # EXTRA_ARGS, an ignored case runs as any other.
  set(run_ignored FALSE)
  if("--include-ignored" IN_LIST FDI_DISCOVER_EXTRA_ARGS OR "--ignored" IN_LIST FDI_DISCOVER_EXTRA_ARGS)
    set(run_ignored TRUE)
  endif()
  fdi_bracket(q_ignored_line "test result: ok\\. 0 passed. 0 failed. 1 ignored.")

  # The tests file is written a hundred tests at a time: appending to one
  # ever longer CMake string copies all of it each time.
  set(partial "${FDI_DISCOVER_TESTS_FILE}.partial")
  file(WRITE "${partial}"
    "# Generated by fdi_discover_tests from the listing of ${FDI_DISCOVER_TARGET}.\n")
  set(script "")

  set(discovered 0)
  set(completed "")
  set(names "")
  set(all_names "")
  set(in_chunk 0)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REPLACE "${open_mark}" "[" line "${line}")
    string(REPLACE "${close_mark}" "]" line "${line}")
    _fdi_discover_json(event "${line}" event)
    if(event STREQUAL "completed")
      _fdi_discover_json(completed "${line}" total)
    elseif(event STREQUAL "discovered")
      _fdi_discover_json(name "${line}" name)
      _fdi_discover_json(ignored "${line}" ignore)
      if(ignored)
        _fdi_discover_json(reason "${line}" ignore_message)
      endif()
    endif()
    if(DEFINED _fdi_discover_error)
      file(REMOVE "${partial}")
      set(_fdi_discover_error "${_fdi_discover_error}" PARENT_SCOPE)
      return()
    endif()
    if(NOT event STREQUAL "discovered")
      continue()
    endif()
    math(EXPR discovered "${discovered} + 1")

    set(test_name "${FDI_DISCOVER_TEST_PREFIX}${name}${FDI_DISCOVER_TEST_SUFFIX}")
    string(REPLACE ";" "\\;" listed "${test_name}")
    string(APPEND names ";${listed}")
    fdi_bracket(test "${test_name}")
    fdi_bracket(q_name "${name}")
    set(options " --exact")
    set(test_labels "${labels}")
    if(ignored)
      string(REPLACE ";" "\\;" reason "${reason}")
      if(reason STREQUAL "")
        list(APPEND test_labels "ignored")
      else()
        list(APPEND test_labels "ignored: ${reason}")
      endif()
    endif()
    if(NOT FDI_DISCOVER_REPORT_DIR STREQUAL "")
      _fdi_discover_file_name(file "${test_name}")
      fdi_bracket(q_report "${FDI_DISCOVER_REPORT_DIR}/${file}.log")
      string(APPEND options " --logfile ${q_report}")
    endif()
    # The options end at `--`: whatever the name looks like, it is a name.
    string(APPEND script "add_test(${test}${command}${options}${extra} -- ${q_name})\n"
      "set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${q_dir}${properties}")
    if(ignored AND NOT run_ignored)
      string(APPEND script " SKIP_REGULAR_EXPRESSION ${q_ignored_line}"
        " PASS_REGULAR_EXPRESSION ${q_ignored_line}")
    endif()
    if(NOT test_labels STREQUAL "")
      fdi_bracket(q_labels "${test_labels}")
      string(APPEND script " LABELS ${q_labels}")
    endif()
    string(APPEND script ")\n")
    math(EXPR in_chunk "${in_chunk} + 1")
    if(in_chunk EQUAL 100)
      file(APPEND "${partial}" "${script}")
      string(APPEND all_names "${names}")
      set(script "")
      set(names "")
      set(in_chunk 0)
    endif()
  endforeach()
  string(APPEND all_names "${names}")

  # The listing ends with its count: a listing cut short registers nothing.
  if(NOT completed STREQUAL "${discovered}")
    file(REMOVE "${partial}")
    set(_fdi_discover_error "the listing of ${exe} is incomplete (${discovered} cases listed, "
      "but its last line counts `${completed}`):\n${listing}${errors}" PARENT_SCOPE)
    return()
  endif()
  if(NOT all_names STREQUAL "")
    string(SUBSTRING "${all_names}" 1 -1 all_names)
  endif()
  fdi_bracket(q_var "${FDI_DISCOVER_TEST_LIST}")
  fdi_bracket(q_names "${all_names}")
  file(APPEND "${partial}" "${script}set(${q_var} ${q_names})\n")
  file(RENAME "${partial}" "${FDI_DISCOVER_TESTS_FILE}")
endfunction()

unset(_fdi_discover_error)
_fdi_discover_tests_write()
cmake_policy(POP)
if(DEFINED _fdi_discover_error)
  include("${FDI_DISCOVER_PARAMS}")
  message(FATAL_ERROR "fdi_discover_tests: ${FDI_DISCOVER_TARGET}: ${_fdi_discover_error}")
endif()
