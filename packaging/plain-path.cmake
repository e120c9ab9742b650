# Read by cpack before each package it makes (from source-date.cmake, the
# project's CPACK_PROJECT_CONFIG_FILE). cpack's DEB generator finds the files
# it packs by a pattern made of its staging directory's path, under
# CPACK_PACKAGE_DIRECTORY (the build tree, or cpack -B): where that path holds
# [ ] * or ?, the pattern matches nothing and the package is empty. There,
# cpack reaches the build tree through a link in a new temporary directory
# whose path holds none of these: the staging directory and the packages stay
# in the build tree, and the packages are named by its own path. The link the
# last such cpack made in this tree is removed.
if(NOT CPACK_PACKAGE_DIRECTORY MATCHES "[][*?]" OR CMAKE_HOST_WIN32)
  return()
endif()
set(phonebook_tree "${CPACK_PACKAGE_DIRECTORY}")
set(phonebook_record "${phonebook_tree}/_CPack_Packages/phonebook-plain-path")
if(EXISTS "${phonebook_record}")
  file(READ "${phonebook_record}" phonebook_last)
  if(phonebook_last MATCHES "^/[^\n]*/phonebook-cpack\\.[A-Za-z0-9]+$"
     AND IS_SYMLINK "${phonebook_last}/tree")
    file(REMOVE "${phonebook_last}/tree")
    file(REMOVE_RECURSE "${phonebook_last}")
  endif()
endif()
execute_process(COMMAND mktemp -d -t phonebook-cpack.XXXXXXXX
                OUTPUT_VARIABLE phonebook_link_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE phonebook_status)
if(NOT phonebook_status EQUAL 0 OR phonebook_link_dir MATCHES "[][*?]")
  message(FATAL_ERROR "${phonebook_tree} holds [ ] * or ?, which cpack reads as a pattern, "
                      "and no temporary directory whose path holds none was made "
                      "(${phonebook_link_dir}): give cpack -B such a directory")
endif()
file(CREATE_LINK "${phonebook_tree}" "${phonebook_link_dir}/tree" SYMBOLIC)
file(MAKE_DIRECTORY "${phonebook_tree}/_CPack_Packages")
file(WRITE "${phonebook_record}" "${phonebook_link_dir}")
if(NOT DEFINED CPACK_OUTPUT_FILE_PREFIX)
  set(CPACK_OUTPUT_FILE_PREFIX "${phonebook_tree}")
endif()
set(CPACK_PACKAGE_DIRECTORY "${phonebook_link_dir}/tree")
