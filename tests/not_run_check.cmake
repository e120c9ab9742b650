# Runs ctest, with not_run.cmake after it as the build's CTestCustom.cmake
# has it, in a project of three cases whose build tree's path holds
# ( ) ' $ [ ] & ! and a backquote, and checks what it says of the cases that
# did not run: the reason a case's report gives, newlines, quotes, brackets
# and semicolons in it, folded to fit in 80 columns; nothing of an earlier
# run's cases; the reasons of the cases run again with ctest -R.
#   cmake -DNOT_RUN=tests/not_run.cmake -DTEMPLATE=tests/CTestCustom.cmake.in
#         -DWORK=<a directory of its own> -P not_run_check.cmake
# Each case skips itself where a file named after it is in the build tree:
# Suite.Reported writes a report as GoogleTest does; Suite.Printed only
# prints its reason, which ctest keeps in its log.
file(REMOVE_RECURSE "${WORK}")
set(source "${WORK}/source")
set(build "${WORK}/tree (it's $HOME [1] & !`id`)")
file(MAKE_DIRECTORY "${source}" "${build}")
file(WRITE "${source}/CMakeLists.txt" [==[
cmake_minimum_required(VERSION 3.20)
project(fixture NONE)
enable_testing()
set(results "${CMAKE_BINARY_DIR}/results")
set(report [=[<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="1">
  <testsuite name="Suite" tests="1" skipped="1">
    <testcase name="Reported" file="a.cpp" line="1" status="run" result="skipped" time="0" classname="Suite">
      <skipped message="a.cpp:1&#x0A;NOT RUN: no &quot;tool&quot; here [it said: a&amp;b&lt;c&gt;; exit 1] and more words to say, so many that one line of eighty columns cannot hold them all&#x0A;"><![CDATA[]]></skipped>
    </testcase>
  </testsuite>
</testsuites>
]=])
file(WRITE "${CMAKE_BINARY_DIR}/report.xml" "${report}")
add_test(NAME Suite.Reported COMMAND sh -c
  "if [ -e \"$1/skip-Reported\" ]; then mkdir -p \"$1/results\" && cp \"$1/report.xml\" \"$1/results/Suite.Reported.xml\" && echo '[  SKIPPED ] Suite.Reported'; fi"
  sh "${CMAKE_BINARY_DIR}")
add_test(NAME Suite.Printed COMMAND sh -c
  "if [ -e \"$1/skip-Printed\" ]; then echo 'NOT RUN: printed only [' && echo '[  SKIPPED ] Suite.Printed'; fi"
  sh "${CMAKE_BINARY_DIR}")
add_test(NAME Suite.Runs COMMAND sh -c "exit 0")
set_tests_properties(Suite.Reported Suite.Printed Suite.Runs PROPERTIES
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
set(not_run "${NOT_RUN}")
configure_file("${TEMPLATE}" "${PROJECT_BINARY_DIR}/CTestCustom.cmake" @ONLY)
]==])
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" "-DNOT_RUN=${NOT_RUN}" "-DTEMPLATE=${TEMPLATE}"
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the fixture's configuration failed")
endif()

# Runs ctest with the cases named skipping themselves and the arguments
# given after them, and checks its output: no error, and the reasons shown
# (after "Why they did not run:") those expected and no other.
function(run what skipping expected)
  file(REMOVE "${build}/skip-Reported" "${build}/skip-Printed")
  foreach(name IN LISTS skipping)
    file(WRITE "${build}/skip-${name}" "")
  endforeach()
  execute_process(COMMAND ctest --test-dir "${build}" ${ARGN} --timeout 30
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status TIMEOUT 60)
  set(shown "")
  string(FIND "${output}" "Why they did not run:\n" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${output}" ${at} -1 shown)
    string(REGEX REPLACE "^Why they did not run:\n((  [^\n]*\n)*).*$" "\\1" shown "${shown}")
  endif()
  if(NOT status EQUAL 0 OR output MATCHES "CMake Error" OR NOT shown STREQUAL expected)
    message(SEND_ERROR "${what}: ctest ended with ${status}, the reasons expected:\n"
      "${expected}shown:\n${shown}ctest's output:\n${output}")
  endif()
endfunction()

# (Folded to fit in 80 columns.)
string(CONCAT reason "  Suite.Reported: no \"tool\" here [it said: a&b<c>; exit 1] and more words to\n"
  "    say, so many that one line of eighty columns cannot hold them all\n")
run("two cases that did not run, side by side" "Reported;Printed" "${reason}" -j 3)
run("the run after, where every case ran" "" "" -j 3)
run("a case that did not run, one at a time" "Printed" "" --schedule-random)
run("the run after it, where every case ran" "" "")
run("the case that did not run, run again alone" "Reported" "${reason}" -R "^Suite\\.Reported$")
