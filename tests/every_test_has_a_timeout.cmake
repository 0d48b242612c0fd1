# Fails, naming them, when a test of the build tree TESTS has no TIMEOUT of
# its own: without one, a test that hangs holds up the whole run and is never
# reported by name.
# Usage: cmake -DCTEST=<ctest> -DTESTS=<build dir> -P every_test_has_a_timeout.cmake

# ctest writes a log beside the tests it lists, which would cut into the log of
# a run in progress there: it lists them from a directory of its own, whose
# one subdirectory is the build tree.
string(RANDOM LENGTH 8 suffix)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(scratch "$ENV{TMPDIR}/timeout-check.${suffix}")
else()
  set(scratch "/tmp/timeout-check.${suffix}")
endif()
file(MAKE_DIRECTORY "${scratch}")
file(WRITE "${scratch}/CTestTestfile.cmake" "subdirs(\"${TESTS}\")\n")
execute_process(COMMAND "${CTEST}" --test-dir "${scratch}" --show-only=json-v1
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
file(REMOVE_RECURSE "${scratch}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tests (exit status ${status}):\n${errors}")
endif()

string(JSON tests GET "${listing}" tests)
string(JSON count LENGTH "${tests}")
if(count EQUAL 0)
  message(FATAL_ERROR "ctest lists no tests in ${TESTS}")
endif()
set(without "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON test GET "${tests}" ${i})
  string(JSON name GET "${test}" name)
  set(timeout 0)
  string(JSON properties ERROR_VARIABLE no_properties GET "${test}" properties)
  if(NOT no_properties)
    string(JSON property_count LENGTH "${properties}")
    set(j 0)
    while(j LESS property_count)
      string(JSON property GET "${properties}" ${j} name)
      if(property STREQUAL "TIMEOUT")
        string(JSON timeout GET "${properties}" ${j} value)
      endif()
      math(EXPR j "${j} + 1")
    endwhile()
  endif()
  if(NOT timeout GREATER 0)
    string(APPEND without "\n  ${name}")
  endif()
endforeach()
if(without)
  message(FATAL_ERROR "These tests have no TIMEOUT (give each one with "
                      "gtest_discover_tests(... PROPERTIES TIMEOUT <seconds>) or "
                      "set_tests_properties(... PROPERTIES TIMEOUT <seconds>)):${without}")
endif()
message(STATUS "Every test has a TIMEOUT")
