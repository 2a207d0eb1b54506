# Script mode (see QuorvenTestSuites.cmake): lists the test suites of EXECUTABLE and writes OUT,
# one add_test per suite with its LABEL and WORKING_DIR.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXECUTABLE} failed (${_result}):\n${_errors}")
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
    string(APPEND _content
      "add_test([==[${_suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
      "set_tests_properties([==[${_suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] LABELS [==[${LABEL}]==])\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} lists no test suite")
endif()
file(WRITE "${OUT}.part" "${_content}")
file(RENAME "${OUT}.part" "${OUT}")
