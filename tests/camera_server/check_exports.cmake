# Fails unless the built camera library exports exactly the four COM server
# functions, undecorated: a stray export is a symbol the camera service could
# bind to by accident and that we would have to keep stable.
#
#   cmake -DLIBRARY=file -DLISTER=tool -DFORMAT=elf|pe -P check_exports.cmake
#
# elf: LISTER is nm, and the dynamic symbol table's defined symbols are the
#      exports (a version script hides the rest).
# pe:  LISTER is objdump; the export directory names every export, and its
#      address table counts them, so that exports by ordinal alone show too.

set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)

if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no library at ${LIBRARY}")
endif()

if(FORMAT STREQUAL "elf")
  set(lister_options -D --defined-only)
elseif(FORMAT STREQUAL "pe")
  set(lister_options -p)
else()
  message(FATAL_ERROR "FORMAT must be elf or pe, not '${FORMAT}'")
endif()
execute_process(COMMAND ${LISTER} ${lister_options} "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "${LISTER} failed on ${LIBRARY}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
set(address_count 0)

if(FORMAT STREQUAL "elf")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; a symbol with a version shows "name@@VERSION".
    if(line MATCHES "^[0-9a-fA-F]+ +[A-Za-z] +(.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "unexpected line from ${LISTER}: ${line}")
    endif()
  endforeach()
  list(LENGTH exported address_count)
else()
  set(section "")
  set(seen_directory FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^Export Address Table")
      set(section addresses)
      set(seen_directory TRUE)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line STREQUAL "")
      set(section "")
    elseif(section STREQUAL "addresses" AND line MATCHES "^\\[ *[0-9]+\\]")
      math(EXPR address_count "${address_count} + 1")
    elseif(section STREQUAL "names" AND line MATCHES "^\\[ *[0-9]+\\] +(.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT seen_directory)
    message(FATAL_ERROR "${LIBRARY} has no export directory")
  endif()
endif()

list(SORT exported)
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
list(LENGTH exported name_count)
list(LENGTH expected expected_count)

set(problems "")
if(unexpected)
  string(APPEND problems "\n  exported but must not be: ${unexpected}")
endif()
if(missing)
  string(APPEND problems "\n  missing (or decorated): ${missing}")
endif()
if(NOT name_count EQUAL expected_count)
  string(APPEND problems "\n  ${name_count} named exports, ${expected_count} expected: ${exported}")
endif()
if(NOT address_count EQUAL expected_count)
  string(APPEND problems "\n  ${address_count} exported addresses, ${expected_count} expected")
endif()
if(problems)
  message(FATAL_ERROR "export table of ${LIBRARY}:${problems}")
endif()
message(STATUS "${LIBRARY} exports exactly: ${exported}")
