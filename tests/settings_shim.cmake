# The stand-in for tcsetattr that the key wait's cases preload into the
# program (settings_shim.cpp), built without the sanitizers, whose runtime
# must come first of all libraries and so does not mix with LD_PRELOAD.
add_library(phonebook_settings_shim MODULE settings_shim.cpp)
target_compile_features(phonebook_settings_shim PRIVATE cxx_std_17)
# Warned of as the program is, and as errors where its warnings are.
target_compile_options(phonebook_settings_shim PRIVATE -fno-sanitize=all -Wall -Wextra -Wpedantic
                       $<$<BOOL:${PHONEBOOK_WARNINGS_AS_ERRORS}>:-Werror>)
target_link_options(phonebook_settings_shim PRIVATE -fno-sanitize=all)
target_link_libraries(phonebook_settings_shim PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(phonebook_tests PRIVATE
  PHONEBOOK_SETTINGS_SHIM="$<TARGET_FILE:phonebook_settings_shim>")
add_dependencies(phonebook_tests phonebook_settings_shim)
