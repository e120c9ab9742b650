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

foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${zip}"
                  OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" members "${members}")
  string(REPLACE "\n" ";" members "${members}")
  list(SORT members)
  # The members' paths start in the staging directory, or in the one above
  # it where the zip holds the folder that the staging directory is.
  get_filename_component(base "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
  list(GET members 0 first)
  if(NOT EXISTS "${base}/${first}")
    set(base "${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  foreach(member IN LISTS members)
    # A folder named would be packed with all it holds, in the file system's
    # order again.
    if(member MATCHES "/$" OR IS_DIRECTORY "${base}/${member}" OR NOT EXISTS "${base}/${member}")
      message(FATAL_ERROR "${zip}: the member ${member} is not a file in ${base}")
    endif()
  endforeach()
  file(REMOVE "${zip}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip -- ${members}
                  WORKING_DIRECTORY "${base}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
