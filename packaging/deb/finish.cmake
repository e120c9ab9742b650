# Run by cpack -G DEB on the files it has staged, before it packs them: what
# Debian's policy asks of a package beyond what cmake --install puts there.
# - The stripped program loses the sections that only say how it was built
#   (.comment, .note), as dh_strip has them go.
# - The manual pages are compressed with gzip -9n: no name, no time stamp, so
#   that the same sources make the same package.
# - /usr/share/doc/phonebook gets the copyright file, and the changelog
#   compressed likewise.
# - Every directory is rwxr-xr-x, as a package's are, whatever the umask of
#   the one who packs it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(CPACK_PHONEBOOK_NO_SHLIBDEPS)
  message(WARNING "${CPACK_PHONEBOOK_NO_SHLIBDEPS}")
endif()

find_program(gzip gzip REQUIRED)
include("${CPACK_PHONEBOOK_SOURCE_DIR}/cmake/glob-escape.cmake")
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})

# The changelog's latest entry is for the version being packed.
file(STRINGS ${CPACK_PHONEBOOK_DEB_FILES}/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog has no entry for ${CPACK_PACKAGE_VERSION} "
                      "on its first line: ${latest}")
endif()

if(CPACK_PHONEBOOK_STRIP)
  phonebook_glob_escape(pattern "${root}")
  file(GLOB programs "${pattern}/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_PHONEBOOK_STRIP} --remove-section=.comment
                            --remove-section=.note ${program}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

file(MAKE_DIRECTORY ${doc})
file(COPY ${CPACK_PHONEBOOK_DEB_FILES}/copyright ${CPACK_PHONEBOOK_DEB_FILES}/changelog
     DESTINATION ${doc} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

phonebook_glob_escape(pattern "${root}")
file(GLOB_RECURSE pages "${pattern}/share/man/*.[1-9]")
foreach(file IN LISTS pages ITEMS ${doc}/changelog)
  execute_process(COMMAND ${gzip} -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

phonebook_glob_escape(pattern "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${pattern}/*")
foreach(directory IN LISTS entries)
  if(IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
    file(CHMOD "${directory}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
