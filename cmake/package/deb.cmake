# The Debian package: scripts/package builds it, `apt install ./zarn-camera_*.deb`
# installs it under /usr. Its library dependencies come from dpkg-shlibdeps,
# the debug symbols go into zarn-camera-dbgsym (a .ddeb beside it) and the
# binaries in the package are stripped. The maintainer scripts and control
# files are in debian/.
set(ZARN_PACKAGE_MAINTAINER
    "Zarn camera maintainers <maintainers@users.noreply.c-seed-74142a6e.example>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(ZARN_PACKAGE_PREFIX /usr)
set(debian ${CMAKE_CURRENT_LIST_DIR}/debian)
set(generated ${PROJECT_BINARY_DIR}/debian)

# The changelog's newest entry is this version: a release gets its entry.
file(STRINGS ${debian}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^zarn-camera \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/package/debian/changelog begins with \"${newest}\", "
                      "not an entry for zarn-camera ${PROJECT_VERSION}")
endif()

# The copyright file, machine-readable: the project's licence (LICENSE, its
# notice line and its text in the file's form: each line indented, an empty
# one as " .") and that of libyuv, which the camera library carries.
include(${PROJECT_SOURCE_DIR}/cmake/licence.cmake)
set(ZARN_LICENSE_TEXT "")
foreach(line IN LISTS ZARN_LICENSE_LINES)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND ZARN_LICENSE_TEXT " ${line}\n")
endforeach()
string(REGEX REPLACE "^ \\.\n" "" ZARN_LICENSE_TEXT "${ZARN_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" ZARN_LICENSE_TEXT "${ZARN_LICENSE_TEXT}")
configure_file(${debian}/copyright.in ${generated}/copyright @ONLY)
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND ${ZARN_GZIP} -9nc ${debian}/changelog > ${generated}/changelog.gz
  DEPENDS ${debian}/changelog)
add_custom_target(zarn-deb-changelog ALL DEPENDS ${generated}/changelog.gz)
install(FILES ${generated}/copyright ${generated}/changelog.gz DESTINATION ${ZARN_DOC_DIR})
# What lintian would warn of and the package does on purpose, with the reasons
# (for the package only: `cmake --install` elsewhere has no use for them).
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"${ZARN_PACKAGE_PREFIX}\")
    file(INSTALL \"${debian}/lintian-overrides\" RENAME zarn-camera
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\")
  endif()
")

# What the maintainer scripts name, as the package installs it.
set(ZARN_CAMERA_LIBRARY ${ZARN_PACKAGE_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libzarn-camera.so)
set(ZARN_REGSVR ${ZARN_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR}/zarn-regsvr)
set(ZARN_PYTHON_PACKAGE ${ZARN_PACKAGE_PREFIX}/${ZARN_DEBIAN_PYTHON_SITE}/zarn)
# The registry's folder of the camera's class key: names folded to lower case.
include(${PROJECT_SOURCE_DIR}/cmake/camera_identity.cmake)
string(TOLOWER "${ZARN_CAMERA_CLASS_ID}" ZARN_CLSID_FOLDER)
foreach(script prerm postinst postrm)
  configure_file(${debian}/${script}.in ${generated}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn-camera)
set(CPACK_PACKAGE_CONTACT "${ZARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virtual camera fed with frames from your own programs")
set(CPACK_PACKAGE_DESCRIPTION
  "A software webcam: frames produced by your own application appear as a camera.
zarn-camera-host publishes the camera and takes its frames as packets on
standard input; zarn-camera-service offers every published camera to
PipeWire applications (GStreamer, ffmpeg through pw-v4l2, web browsers
through the camera portal), and zarncamerasrc shows it in GStreamer in the
colours it was made of. zarn-feed writes test cards, raw frames or video,
zarn-capture lists, inspects and records the cameras, and zarn-regsvr
registers the camera library. The producer library (C and C++, with a
pkg-config file and a CMake package) and the Python package zarn feed the
camera from code.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZARN_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Beside what the binaries need: the maintainer scripts' Python, and what
# the Python package imports.
if(ZARN_INSTALL_PYTHON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
endif()
# pipewiresrc, which zarncamerasrc wraps, comes with gstreamer1.0-pipewire.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, gstreamer1.0-pipewire")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${generated}/prerm ${generated}/postinst ${generated}/postrm ${debian}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
