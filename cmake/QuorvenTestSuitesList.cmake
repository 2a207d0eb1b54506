# Script mode (see QuorvenTestSuites.cmake): lists the test suites of EXECUTABLE and writes OUT,
# one add_test per suite with its LABEL and WORKING_DIR.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXECUTABLE} failed (${_result}):\n${_errors}")
endif()
# A suite named in LONG_TESTS (its quiet-machine seconds, then its name) gets twelve times that as
# its time-out, at least ctest's 600 s: a bound on a hang, which a busy machine's slowness must
# not reach (at load 16 on 8 cores a 139 s suite passed 600 s).
set(_long_costs "")
if(LONG_TESTS AND EXISTS "${LONG_TESTS}")
  file(STRINGS "${LONG_TESTS}" _long_lines REGEX "^[0-9]+ [^ ]+$")
  set(_long_costs "${_long_lines}")
endif()
# Suite lines begin in the first column and end with a full stop (a typed suite adds a comment).
string(REPLACE ";" "," _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_content "")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    if(_suite MATCHES "^DISABLED_")
      continue()
    endif()
    set(_timeout "")
    foreach(_long IN LISTS _long_costs)
      if(_long MATCHES "^([0-9]+) (.+)$" AND CMAKE_MATCH_2 STREQUAL _suite)
        math(EXPR _seconds "${CMAKE_MATCH_1} * 12")
        if(_seconds LESS 600)
          set(_seconds 600)
        endif()
        set(_timeout " TIMEOUT ${_seconds}")
      endif()
    endforeach()
    string(APPEND _content
      "add_test([==[${_suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
      "set_tests_properties([==[${_suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] LABELS [==[${LABEL}]==]${_timeout})\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} lists no test suite")
endif()
file(WRITE "${OUT}.part" "${_content}")
file(RENAME "${OUT}.part" "${OUT}")
