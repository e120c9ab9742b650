# Checks that README.zh-CN.md is what po4a (PO4A) makes of README.md with its
# translation in doc/po/readme, which must be complete for po4a to make it,
# and that the first line of each README links the other. Works on a copy in
# WORK_DIR.
#   cmake -DPO4A=po4a -DSOURCE_DIR=... -DWORK_DIR=... -P readme_check.cmake
cmake_minimum_required(VERSION 3.20)

set(remedy "after a change to README.md: cmake --build build --target phonebook_readme_pot, \
translate the new and fuzzy entries of doc/po/readme/zh_CN.po, then cmake --build build \
--target phonebook_readme")
# po4a run on a copy, for with --destdir it removes the translation that it
# finds beside the English.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/doc/po")
file(COPY "${SOURCE_DIR}/README.md" DESTINATION "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/doc/po/readme" DESTINATION "${WORK_DIR}/doc/po")
execute_process(COMMAND "${PO4A}" --no-update --force --srcdir . --destdir . doc/po/readme/po4a.cfg
  WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "po4a failed: ${said}")
endif()
if(NOT EXISTS "${WORK_DIR}/README.zh-CN.md")
  message(FATAL_ERROR "the translation of README.md is not complete (${said}); ${remedy}")
endif()
file(READ "${WORK_DIR}/README.zh-CN.md" made)
file(READ "${SOURCE_DIR}/README.zh-CN.md" committed)
if(NOT made STREQUAL committed)
  execute_process(COMMAND diff -u "${SOURCE_DIR}/README.zh-CN.md" "${WORK_DIR}/README.zh-CN.md")
  message(FATAL_ERROR "README.zh-CN.md is not what doc/po/readme/zh_CN.po makes of README.md; "
                      "${remedy}")
endif()

foreach(pair IN ITEMS "README.md;README.zh-CN.md" "README.zh-CN.md;README.md")
  list(GET pair 0 readme)
  list(GET pair 1 other)
  file(STRINGS "${SOURCE_DIR}/${readme}" first LIMIT_COUNT 1 ENCODING UTF-8)
  if(NOT first MATCHES "\\]\\(${other}\\)")
    message(FATAL_ERROR "the first line of ${readme} links no ${other}: ${first}")
  endif()
endforeach()
