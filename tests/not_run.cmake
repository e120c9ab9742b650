# After ctest, says why each case that did not run did not: the "NOT RUN:"
# line that the case printed, one line for each, read from the log of the
# run that just ended (ctest shows a skipped case's name, never its output).
# Run by ctest itself (CTestCustom.cmake), given the log:
#   cmake -DLOG=build/Testing/Temporary/LastTest.log -P not_run.cmake
set(log "${LOG}")
if(NOT EXISTS "${log}")
  return()
endif()
file(STRINGS "${log}" lines ENCODING UTF-8 REGEX "^[0-9]+/[0-9]+ Test: |NOT RUN: ")
set(name "")
set(reasons "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
    set(name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "NOT RUN: (.*)$")
    string(APPEND reasons "  ${name}: ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(reasons)
  # To standard output, where ctest's own summary goes (message() writes to
  # standard error).
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "Why they did not run:")
  string(REGEX REPLACE "\n$" "" reasons "${reasons}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${reasons}")
endif()
