# libyuv as the target zarn-libyuv, for the producer library and the tools,
# and as zarn-libyuv-static, always a static library, for the camera library.
# Natively: Debian's libyuv-dev, which ships no CMake or pkg-config file on
# every release Debian carries. For Windows: Debian's own libyuv source
# (fetched by scripts/setup into ZARN_LIBYUV_SOURCE) cross-built with the
# same mingw-w64 toolchain, its static library only, so the producer DLL
# carries it and nothing is vendored into this tree.

add_library(zarn-libyuv INTERFACE)
add_library(zarn-libyuv-static INTERFACE)

if(NOT WIN32)
  find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
  find_library(LIBYUV_LIBRARY yuv REQUIRED)
  # Debian's libyuv.a is built position-independent, so it links into a shared library.
  find_library(LIBYUV_STATIC_LIBRARY libyuv.a REQUIRED)
  target_include_directories(zarn-libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
  target_link_libraries(zarn-libyuv INTERFACE ${LIBYUV_LIBRARY})
  target_include_directories(zarn-libyuv-static SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
  target_link_libraries(zarn-libyuv-static INTERFACE ${LIBYUV_STATIC_LIBRARY})
  return()
endif()

set(ZARN_LIBYUV_SOURCE /usr/local/src/zarn-libyuv CACHE PATH
    "libyuv's source (apt-get source libyuv; scripts/setup puts it here)")
if(NOT EXISTS ${ZARN_LIBYUV_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No libyuv source in ${ZARN_LIBYUV_SOURCE}: run scripts/setup, which "
                      "fetches Debian's (apt-get source libyuv), or set ZARN_LIBYUV_SOURCE")
endif()

include(ExternalProject)
set(libyuv_binary ${CMAKE_BINARY_DIR}/libyuv-mingw)
ExternalProject_Add(libyuv-mingw
  SOURCE_DIR ${ZARN_LIBYUV_SOURCE}
  BINARY_DIR ${libyuv_binary}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
             -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_POSITION_INDEPENDENT_CODE=ON
             # No libjpeg for Windows here; the MJPEG entry points go unused.
             -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${libyuv_binary} --target yuv
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${libyuv_binary}/libyuv.a
  USES_TERMINAL_BUILD ON)
add_dependencies(zarn-libyuv libyuv-mingw)
target_include_directories(zarn-libyuv SYSTEM INTERFACE ${ZARN_LIBYUV_SOURCE}/include)
target_link_libraries(zarn-libyuv INTERFACE ${libyuv_binary}/libyuv.a)
# The cross-built library is static already.
target_link_libraries(zarn-libyuv-static INTERFACE zarn-libyuv)
