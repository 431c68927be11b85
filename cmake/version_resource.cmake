# zarn_version_resource(TARGET DESCRIPTION): gives a Windows program or DLL
# the project's version and copyright as its version resource.
include(${CMAKE_CURRENT_LIST_DIR}/licence.cmake)

function(zarn_version_resource target description)
  get_target_property(type ${target} TYPE)
  set(ZARN_FILE_TYPE 1)
  if(type STREQUAL "SHARED_LIBRARY")
    set(ZARN_FILE_TYPE 2)
  endif()
  set(ZARN_FILE_DESCRIPTION "${description}")
  # The file's name is known when generating: configured first, then generated.
  set(ZARN_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(resource ${PROJECT_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource}.in @ONLY)
  file(GENERATE OUTPUT ${resource} INPUT ${resource}.in)
  target_sources(${target} PRIVATE ${resource})
endfunction()
