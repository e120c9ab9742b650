# Whether po/phonebook.pot holds every message of the sources as they are
# now, as phonebook_pot makes it: a message added and the template not made
# anew is one that no translator is given.
#   cmake "-DCOMMAND=xgettext;...;src/a.cpp" -DSOURCE_DIR=. -DTEMPLATE=po/phonebook.pot
#         -DMADE=build/tests/phonebook.pot -P template_check.cmake
execute_process(COMMAND ${COMMAND} -o "${MADE}" WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "xgettext failed (${failed})")
endif()
foreach(file IN ITEMS MADE TEMPLATE)
  file(READ "${${file}}" text)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" ${file}_text "${text}")
endforeach()
if(NOT MADE_text STREQUAL TEMPLATE_text)
  execute_process(COMMAND diff -u "${TEMPLATE}" "${MADE}")
  message(FATAL_ERROR "${TEMPLATE} is not what the sources make of it (above, what changed):"
    " cmake --build build --target phonebook_pot makes it anew")
endif()
