# After ctest, says why each case that did not run did not: the "NOT RUN:"
# line that the case printed, one line for each (ctest shows a skipped
# case's name, never its output). Run by ctest itself (CTestCustom.cmake):
#   cmake -DRESULTS=build/tests/results -DLOG=build/Testing/Temporary/LastTest.log
#         -P not_run.cmake
# The reasons come from the report each GoogleTest case of this run wrote in
# RESULTS (emptied before the run), and from ctest's log of its output,
# where ctest has written it since this run began (CTestCustom.cmake's
# RESULTS/begun): ctest 3.25 writes it only after, so that the log found
# here is an earlier run's, whose cases are not this run's.
cmake_minimum_required(VERSION 3.20)

# Appends to `reasons` the line that names a case and says why, folded at
# the spaces of the reason so that each line fits in 80 columns; the lines
# after the first are indented the more.
function(add_reason name why)
  set(line "  ${name}:")
  set(text "")
  # (Word by word through the text, not as a list, which a semicolon or a
  # bracket in it would part or join.)
  set(rest "${why}")
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" " " at)
    if(at EQUAL -1)
      set(word "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${at} word)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${rest}" ${at} -1 rest)
    endif()
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 80)
      string(APPEND text "${line}\n")
      set(line "    ${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endwhile()
  set(reasons "${reasons}${text}${line}\n" PARENT_SCOPE)
endfunction()

set(reasons "")
set(named "")
# (A [ in the build tree's path would open a class of characters to match.)
string(REPLACE "[" "[[]" pattern "${RESULTS}")
file(GLOB_RECURSE reports "${pattern}/*.xml")
list(SORT reports)
foreach(report IN LISTS reports)
  file(READ "${report}" xml)
  # (A list would part the text at each entity's semicolon.)
  string(REPLACE ";" "@semicolon@" xml "${xml}")
  string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*classname=\"[^\"]*\"[^>]*>[ \t\r\n]*<skipped message=\"[^\"]*\"" cases "${xml}")
  foreach(case IN LISTS cases)
    if(case MATCHES "<testcase name=\"([^\"]*)\".*classname=\"([^\"]*)\".*<skipped message=\"([^\"]*)\"")
      set(name "${CMAKE_MATCH_2}.${CMAKE_MATCH_1}")
      set(message "${CMAKE_MATCH_3}")
      string(REPLACE "&#x0A@semicolon@" "\n" message "${message}")
      foreach(entity IN ITEMS "quot:\"" "apos:'" "lt:<" "gt:>" "amp:&")
        string(REGEX MATCH "^([^:]*):(.*)$" pair "${entity}")
        string(REPLACE "&${CMAKE_MATCH_1}@semicolon@" "${CMAKE_MATCH_2}" message "${message}")
      endforeach()
      string(REPLACE "@semicolon@" ";" message "${message}")
      if(message MATCHES "NOT RUN: ([^\n]*)")
        add_reason("${name}" "${CMAKE_MATCH_1}")
        list(APPEND named "${name}")
      endif()
    endif()
  endforeach()
endforeach()
if(EXISTS "${LOG}" AND EXISTS "${RESULTS}/begun" AND "${LOG}" IS_NEWER_THAN "${RESULTS}/begun")
  file(STRINGS "${LOG}" lines ENCODING UTF-8 REGEX "^[0-9]+/[0-9]+ Test: |^NOT RUN: ")
  set(name "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
      set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^NOT RUN: (.*)$" AND NOT name IN_LIST named)
      add_reason("${name}" "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
if(reasons)
  # To standard output, where ctest's own summary goes (message() writes to
  # standard error), through a file beside the log.
  file(WRITE "${LOG}.not-run" "Why they did not run:\n${reasons}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${LOG}.not-run")
endif()
