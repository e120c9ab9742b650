# The time stamps of a release: cpack reads this file (CPACK_PROJECT_CONFIG_FILE)
# before each package it makes, and its DEB and ZIP generators give every
# member of the archive the time that SOURCE_DATE_EPOCH holds, in seconds
# since 1970 (the reproducible-builds.org convention). Where the environment
# does not set it, it is the time the sources were last changed:
# - the time that git archive recorded in packaging/source-date (export-subst
#   in .gitattributes) when these sources were exported;
# - else, in a git checkout, the time of its last commit;
# - else nothing: cpack takes each file's own time, and says so.
# A zip keeps its times as MS-DOS has them, in local time: packed in UTC,
# whatever the time zone of the one who packs it.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(phonebook_date "")
  set(phonebook_date_from "")
  file(STRINGS "${CPACK_PHONEBOOK_SOURCE_DIR}/packaging/source-date" phonebook_recorded
       LIMIT_COUNT 1)
  if(phonebook_recorded MATCHES "^[0-9]+$")
    set(phonebook_date "${phonebook_recorded}")
    set(phonebook_date_from "packaging/source-date")
  else()
    find_program(PHONEBOOK_GIT git)
    if(PHONEBOOK_GIT)
      # The checkout's own history only: not that of a repository that an
      # unpacked copy of the sources happens to lie in.
      execute_process(COMMAND "${PHONEBOOK_GIT}" rev-parse --show-toplevel
                      WORKING_DIRECTORY "${CPACK_PHONEBOOK_SOURCE_DIR}"
                      OUTPUT_VARIABLE phonebook_top OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE phonebook_status ERROR_QUIET)
      file(REAL_PATH "${CPACK_PHONEBOOK_SOURCE_DIR}" phonebook_sources)
      if(phonebook_status EQUAL 0 AND EXISTS "${phonebook_top}")
        file(REAL_PATH "${phonebook_top}" phonebook_top)
      endif()
      if(phonebook_status EQUAL 0 AND phonebook_top STREQUAL phonebook_sources)
        execute_process(COMMAND "${PHONEBOOK_GIT}" log -1 --format=%ct
                        WORKING_DIRECTORY "${CPACK_PHONEBOOK_SOURCE_DIR}"
                        OUTPUT_VARIABLE phonebook_date OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
        set(phonebook_date_from "the last commit")
      endif()
    endif()
  endif()
  if(phonebook_date MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${phonebook_date}")
    message(STATUS "SOURCE_DATE_EPOCH=${phonebook_date}, from ${phonebook_date_from}")
  else()
    message(WARNING "No SOURCE_DATE_EPOCH, no git history and no date recorded in "
                    "packaging/source-date: the package carries the files' own times")
  endif()
elseif(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
endif()
set(ENV{TZ} UTC0)

# A build tree whose path holds [ ] * or ?, reached as cpack can read it.
include("${CPACK_PHONEBOOK_SOURCE_DIR}/packaging/plain-path.cmake")
