# Checks that PROGRAM, a Windows executable as the linker wrote it (before
# strip), carries no link time: its COFF header's TimeDateStamp is 0, so that
# two builds of the same sources are the same bytes.
#   cmake -DPROGRAM=phonebook.exe -P check_link_time.cmake
cmake_minimum_required(VERSION 3.20)

# The 32-bit little-endian number at OFFSET in PROGRAM, into VAR.
function(read_u32 var offset)
  file(READ "${PROGRAM}" bytes OFFSET ${offset} LIMIT 4 HEX)
  string(LENGTH "${bytes}" length)
  if(NOT length EQUAL 8)
    message(FATAL_ERROR "${PROGRAM} ends before offset ${offset}")
  endif()
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" big_endian "${bytes}")
  math(EXPR value "0x${big_endian}")
  set(${var} ${value} PARENT_SCOPE)
endfunction()

# The PE signature lies where the MS-DOS header's e_lfanew says; the COFF
# header follows it: Machine (2 bytes), NumberOfSections (2), TimeDateStamp.
read_u32(pe 60)
file(READ "${PROGRAM}" signature OFFSET ${pe} LIMIT 4 HEX)
if(NOT signature STREQUAL "50450000")
  message(FATAL_ERROR "${PROGRAM}: no PE signature at offset ${pe}")
endif()
math(EXPR at "${pe} + 8")
read_u32(stamp ${at})
if(NOT stamp EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} carries a link time, ${stamp}: linked without "
                      "-Wl,--no-insert-timestamp, two builds differ")
endif()
message(STATUS "${PROGRAM} carries no link time")
