# find_package(ZarnProducer) against the Windows installation: the imported
# target ZarnProducer::zarn-producer, the producer DLL with its import library
# and headers. Everything lies in the installed folder (C:\Program Files\Zarn),
# the one above this file's, so the folder is found from here: give it as
# CMAKE_PREFIX_PATH.
get_filename_component(_zarn_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT TARGET ZarnProducer::zarn-producer)
  add_library(ZarnProducer::zarn-producer SHARED IMPORTED)
  # MSVC (and clang-cl) link the import library in MSVC's format, mingw-w64
  # its own.
  if(MSVC)
    set(_zarn_import_library "${_zarn_prefix}/zarn-producer.lib")
  else()
    set(_zarn_import_library "${_zarn_prefix}/libzarn-producer.dll.a")
  endif()
  set_target_properties(ZarnProducer::zarn-producer PROPERTIES
    IMPORTED_LOCATION "${_zarn_prefix}/zarn-producer.dll"
    IMPORTED_IMPLIB "${_zarn_import_library}"
    INTERFACE_INCLUDE_DIRECTORIES "${_zarn_prefix}")
  unset(_zarn_import_library)
endif()
unset(_zarn_prefix)
