# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): ctest names the
# tests that were skipped but not why. This prints each reason, taken from
# the test's output in LOG (Testing/Temporary/LastTest.log) of this run:
# GoogleTest's skip message, or the "SKIP: ..." line of a test that exits
# with 77.
#
#   cmake -DLOG=<build>/Testing/Temporary/LastTest.log -P skipreasons.cmake
#
# While the command runs, ctest still writes the log under the name
# LastTest.log.tmp; it takes its final name only afterwards. Output goes to
# standard output: ctest counts anything on standard error as a failure.
if(EXISTS "${LOG}.tmp")
  set(LOG "${LOG}.tmp")
elseif(NOT EXISTS "${LOG}")
  return()
endif()
file(STRINGS "${LOG}" lines)
set(test "")
set(inreason OFF)
set(reason "")
set(report "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Testing: (.*)$")
    set(test "${CMAKE_MATCH_1}")
    set(inreason OFF)
    set(reason "")
  elseif(line MATCHES "^SKIP: (.*)$")
    string(APPEND report "  ${test}: ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES ": Skipped$")
    set(inreason ON)
  elseif(line MATCHES "^\\[  SKIPPED \\]")
    if(inreason)
      string(STRIP "${reason}" reason)
      if(reason STREQUAL "")
        set(reason "(no reason given)")
      endif()
      string(APPEND report "  ${test}: ${reason}\n")
    endif()
    set(inreason OFF)
    set(reason "")
  elseif(inreason)
    string(APPEND reason " ${line}")
  endif()
endforeach()
if(NOT report STREQUAL "")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "Why tests were skipped:\n${report}")
endif()
