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

# Every test carries one label, for the heaviest thing it needs, so that a
# kind of test runs alone (`ctest -L unit`; CONTRIBUTING.md lists them):
#   unit      this process alone, or small helpers of its own: fast
#   process   our programs started as processes
#   pipewire  a private PipeWire session, with our camera service
#   browser   headless Chromium and Firefox in that session
#   wine      everything the Windows build runs, under Wine
#   package   the install, the packages and the README as a user meets them
#   fuzz      the fuzzers (fuzz preset)
# A test program's label is ZARN_TEST_LABEL, which a folder sets for the tests
# it and its subfolders register (unit by default); plain add_test calls name
# theirs. In the Windows build every test is labelled wine, whatever else.
set(ZARN_TEST_LABELS unit process pipewire browser wine package fuzz)
set(ZARN_TEST_LABEL unit)
if(WIN32)
  # Before any add_subdirectory: folders take the property from their parent
  # when they are added.
  set_property(DIRECTORY PROPERTY LABELS wine)
endif()

# zarn_add_gtest(target SOURCES source... [LIBS lib...] [PROPERTIES prop value...]
#                [LABEL label] [CASES filter CASES_LABEL label])
# builds a GoogleTest program and registers its tests with CTest: one CTest
# test per GoogleTest case natively, one per program under Wine (starting Wine
# once per case would cost seconds each). LABEL overrides ZARN_TEST_LABEL;
# natively, the cases the GoogleTest filter CASES matches are labelled
# CASES_LABEL instead.
function(zarn_add_gtest target)
  cmake_parse_arguments(ARG "" "LABEL;CASES;CASES_LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    # scripts/wine-run exits 77 with the reason when Wine cannot start at all.
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine-prefix
                         SKIP_RETURN_CODE 77 ${ARG_PROPERTIES})
    return()
  endif()
  set(label ${ZARN_TEST_LABEL})
  if(ARG_LABEL)
    set(label ${ARG_LABEL})
  endif()
  foreach(name ${label} ${ARG_CASES_LABEL})
    if(NOT name IN_LIST ZARN_TEST_LABELS)
      message(FATAL_ERROR "${target}: \"${name}\" is not a test label (${ZARN_TEST_LABELS})")
    endif()
  endforeach()
  if(ARG_CASES)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER ${ARG_CASES}
                         PROPERTIES ${ARG_PROPERTIES} LABELS ${ARG_CASES_LABEL})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER -${ARG_CASES}
                         PROPERTIES ${ARG_PROPERTIES} LABELS ${label})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                         PROPERTIES ${ARG_PROPERTIES} LABELS ${label})
  endif()
endfunction()

# Every test carries one of the labels above.
add_test(NAME test_labels
  COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
          "-DLABELS=${ZARN_TEST_LABELS}" -P ${CMAKE_CURRENT_LIST_DIR}/test_labels_check.cmake)
if(NOT WIN32)
  set_tests_properties(test_labels PROPERTIES LABELS unit)
endif()
