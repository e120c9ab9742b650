# The copyright that packaging/deb/copyright states for the whole program
# ("Files: *"), as the Windows files say it too: PHONEBOOK_COPYRIGHT is the
# line's text ("2026 the phonebook developers"), PHONEBOOK_COPYRIGHT_HOLDER
# the holder alone, who is also the version resource's company and the
# installer's manufacturer.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/deb/copyright" copyright_lines
     REGEX "^Copyright: ")
list(GET copyright_lines 0 copyright_line)
string(REGEX REPLACE "^Copyright: *" "" PHONEBOOK_COPYRIGHT "${copyright_line}")
string(REGEX REPLACE "^[-0-9, ]+ " "" PHONEBOOK_COPYRIGHT_HOLDER "${PHONEBOOK_COPYRIGHT}")
if(PHONEBOOK_COPYRIGHT_HOLDER STREQUAL "" OR PHONEBOOK_COPYRIGHT_HOLDER STREQUAL PHONEBOOK_COPYRIGHT)
  message(FATAL_ERROR "packaging/deb/copyright: no year and holder read from \"${copyright_line}\"")
endif()
