# Run by cpack -G ZIP on the zip it has made (CPACK_POST_BUILD_SCRIPTS): the
# same members packed again in the order of their paths. cpack packs them in
# the order the file system lists its staging directory, which differs from
# one file system to another (tmpfs, an ext4 with another hash seed,
# disorderfs), and so would the zip's bytes. Their times are still
# SOURCE_DATE_EPOCH (packaging/source-date.cmake), their modes those that
# cmake --install gave them.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()

include("${CPACK_PHONEBOOK_SOURCE_DIR}/cmake/glob-escape.cmake")
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${zip}"
                  OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" members "${members}")
  string(REPLACE "\n" ";" members "${members}")
  # The members' paths start in the staging directory, or in the one above
  # it where the zip holds the folder that the staging directory is.
  # (An empty zip, below, holds it as the project's zip does.)
  get_filename_component(folder "${CPACK_TEMPORARY_DIRECTORY}" NAME)
  set(at 0)
  if(members)
    list(GET members 0 first)
    string(FIND "${first}" "${folder}/" at)
  endif()
  if(at EQUAL 0)
    get_filename_component(base "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
  else()
    set(base "${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  # What is staged, found as cpack should have found it: cpack reads its
  # staging directory's path as a pattern, and packs nothing where that path
  # holds [ ] (a checkout in "phone book [old]").
  phonebook_glob_escape(pattern "${CPACK_TEMPORARY_DIRECTORY}")
  file(GLOB_RECURSE members RELATIVE "${base}" "${pattern}/*")
  list(SORT members)
  if(NOT members)
    message(FATAL_ERROR "${zip}: nothing staged in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  file(REMOVE "${zip}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip -- ${members}
                  WORKING_DIRECTORY "${base}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
