# GoogleTest for both builds. Natively we use the system's GoogleTest; for
# Windows we cross-build it from the sources Debian ships in libgtest-dev, and
# CTest runs the Windows test programs under Wine (scripts/wine-run).

if(NOT ZARN_TESTS)
  return()
endif()

enable_testing()

if(WIN32)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Newer GoogleTest sources name their targets GTest:: themselves.
  foreach(library gtest gtest_main gmock)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
  set(ZARN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_SOURCE_DIR}/scripts/wine-run ${ZARN_WINE_PREFIX})
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# zarn_add_gtest(target source... [LIBS lib...] [PROPERTIES prop value...])
# builds a GoogleTest program and registers its tests with CTest: one CTest
# test per GoogleTest case natively, one per program under Wine (starting Wine
# once per case would cost seconds each).
function(zarn_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    # scripts/wine-run exits 77 with the reason when Wine cannot start at all.
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine-prefix
                         SKIP_RETURN_CODE 77 ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()

