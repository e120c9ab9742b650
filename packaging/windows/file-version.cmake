# phonebook.exe's version as Windows keeps a file's, four numbers from
# project(VERSION), the missing ones 0: PHONEBOOK_RC_VERSION for the version
# resource ("1,0,0,0"), PHONEBOOK_FILE_VERSION for the installer's File table
# ("1.0.0.0").
set(version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
foreach(part IN ITEMS PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    list(APPEND version_parts 0)
  else()
    list(APPEND version_parts ${PROJECT_VERSION_${part}})
  endif()
endforeach()
string(REPLACE ";" "," PHONEBOOK_RC_VERSION "${version_parts}")
string(REPLACE ";" "." PHONEBOOK_FILE_VERSION "${version_parts}")
