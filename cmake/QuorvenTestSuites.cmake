# quorven_test_suites(<target> LABEL <label> WORKING_DIRECTORY <dir>)
# Registers one CTest test per GoogleTest test suite of <target> ("Suite.*", so a table of cases
# runs in one process), found after each build by listing the executable's tests. One process a
# test cost more than the tests themselves: 583 rules tests took 71 s of processor time as 583
# processes and 3 s as one (starting the executable loads 40 libraries and the framework's
# statics). A suite's tests still run in a fresh process of their own suite.
function(quorven_test_suites target)
  cmake_parse_arguments(_qv "" "LABEL;WORKING_DIRECTORY" "" ${ARGN})
  set(_list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(_include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${_list_file}"
    COMMAND "${CMAKE_COMMAND}" -D "EXECUTABLE=$<TARGET_FILE:${target}>" -D "WORKING_DIR=${_qv_WORKING_DIRECTORY}"
            -D "LABEL=${_qv_LABEL}" -D "OUT=${_list_file}" -D "LONG_TESTS=${CMAKE_SOURCE_DIR}/tests/long-tests.txt"
            -P "${CMAKE_SOURCE_DIR}/cmake/QuorvenTestSuitesList.cmake"
    VERBATIM)
  file(WRITE "${_include_file}"
    "if(EXISTS \"${_list_file}\")\n"
    "  include(\"${_list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include_file}")
endfunction()
