# phonebook_glob_escape(VAR PATH) sets VAR to PATH as file(GLOB) reads it
# literally: each * ? [ ] in it in brackets ([*], [[]), which a glob matches
# as that character alone. A directory's path goes into a pattern so, and a
# checkout in a directory such as "phone book [old]" still finds its files.
function(phonebook_glob_escape var path)
  string(REGEX REPLACE "([][*?])" "[\\1]" escaped "${path}")
  set(${var} "${escaped}" PARENT_SCOPE)
endfunction()
