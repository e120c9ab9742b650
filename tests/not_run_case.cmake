# A case whose tool was not found when the build was configured, registered
# all the same so that it is not silently left out: it says why it did not
# run, on its output (which ctest takes for a skip) and in a report such as
# GoogleTest writes, where not_run.cmake reads it after the run.
#   cmake -DNAME=Suite.Case "-DWHY=no msiinfo" -DRESULTS=build/tests/results -P not_run_case.cmake
string(REGEX MATCH "^([^.]*)\\.(.*)$" parts "${NAME}")
set(suite "${CMAKE_MATCH_1}")
set(case "${CMAKE_MATCH_2}")
set(message "NOT RUN: ${WHY}")
foreach(entity IN ITEMS "&:&amp;" "\":&quot;" "<:&lt;" ">:&gt;")
  string(REGEX MATCH "^(.):(.*)$" pair "${entity}")
  string(REPLACE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" message "${message}")
endforeach()
file(WRITE "${RESULTS}/${NAME}.xml" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<testsuites tests=\"1\">
  <testsuite name=\"${suite}\" tests=\"1\" skipped=\"1\">
    <testcase name=\"${case}\" status=\"run\" result=\"skipped\" classname=\"${suite}\">
      <skipped message=\"${message}\"/>
    </testcase>
  </testsuite>
</testsuites>
")
message("NOT RUN: ${WHY}")
