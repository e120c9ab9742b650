# Run by cpack -G DEB on the package it has made (CPACK_POST_BUILD_SCRIPTS):
# its Installed-Size made what dpkg-gencontrol makes it, and the package
# packed again by dpkg-deb. cpack adds up the sizes that the file system
# gives its staged files and directories, which differ from one file system
# to another (137 KiB on an ext4 with 4 KiB blocks, 77 with 1 KiB blocks, 59
# on tmpfs, for the same files), and so would the package's bytes.
# dpkg-gencontrol counts each regular file or symbolic link by its own size,
# in KiB rounded up, and each directory (the package's root among them) as
# 1 KiB. dpkg-deb packs the members in the order of their paths, owned by
# root, their times no later than SOURCE_DATE_EPOCH, as Debian packs its own.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(PHONEBOOK_DPKG_DEB dpkg-deb)
if(NOT PHONEBOOK_DPKG_DEB)
  message(WARNING "dpkg-deb not found (Debian: dpkg): the package's Installed-Size is cpack's, "
                  "which depends on the file system it was staged on")
  return()
endif()

include("${CPACK_PHONEBOOK_SOURCE_DIR}/cmake/glob-escape.cmake")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${PHONEBOOK_DPKG_DEB}" --raw-extract "${deb}" "${tree}"
                  COMMAND_ERROR_IS_FATAL ANY)

  set(size 1)
  phonebook_glob_escape(pattern "${tree}")
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${pattern}/*")
  foreach(entry IN LISTS entries)
    # Its path within the tree: the tree's own path may hold what a regular
    # expression reads otherwise (the "+" of a c++ directory).
    file(RELATIVE_PATH member "${tree}" "${entry}")
    if(member MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${entry}")
      file(READ_SYMLINK "${entry}" target)
      string(LENGTH "${target}" bytes)
    elseif(IS_DIRECTORY "${entry}")
      math(EXPR size "${size} + 1")
      continue()
    else()
      file(SIZE "${entry}" bytes)
    endif()
    math(EXPR size "${size} + (${bytes} + 1023) / 1024")
  endforeach()

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+\n" "\\1Installed-Size: ${size}\n"
         fixed "${control}")
  if(fixed STREQUAL control AND NOT control MATCHES "(^|\n)Installed-Size: ${size}\n")
    message(FATAL_ERROR "${deb}: no Installed-Size field in its control file:\n${control}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${fixed}")

  file(REMOVE "${deb}")
  execute_process(COMMAND "${PHONEBOOK_DPKG_DEB}" --root-owner-group -Zgzip --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
