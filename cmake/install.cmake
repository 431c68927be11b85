# Installing and packaging, for the Linux build: `cmake --install` puts the
# programs in bin/, the libraries in lib/, the producer's headers (in
# include/zarn/), pkg-config file and CMake package for C and C++ users, the
# Python package where that prefix's Python finds it, manual pages, the
# README and examples in share/;
# CPack makes the Debian package (cmake/package/deb.cmake). Included last, so
# that every target is known: parts that are not in the tree (the camera
# service, the producer library, the Python package) are installed when they
# are.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Each library's SONAME carries its interface's version. The file is named by
# its SONAME alone, so a camera library registered by path (the registry
# records the file itself, not a symbolic link to it) stays registered across
# updates that keep the interface; libzarn-camera.so and libzarn-producer.so
# stay as links for what names them so.
foreach(library zarn-mf zarn-camera zarn-producer)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endforeach()

# zarn_install(TARGET DESTINATION [RUNPATH runpath]): installs a program or
# shared library into DESTINATION under the prefix. One that loads our
# libraries (zarn-mf) finds them through RUNPATH, relative to itself. CMake's
# own install of such a target pads its build-tree RUNPATH with a trailing
# empty entry, which the loader takes for the current folder; so those are
# installed as files and given their RUNPATH on the copy, which leaves the
# build tree's with its absolute folders only.
function(zarn_install target destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "RUNPATH" "")
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT arg_RUNPATH)
    install(TARGETS ${target} RUNTIME DESTINATION ${destination} LIBRARY DESTINATION ${destination})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    install(FILES $<TARGET_FILE:${target}> $<TARGET_LINKER_FILE:${target}> DESTINATION ${destination})
  else()
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination})
  endif()
  install(CODE "
    file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
         NEW_RPATH \"${arg_RUNPATH}\")
  ")
endfunction()

zarn_install(zarn-camera-host ${CMAKE_INSTALL_BINDIR} RUNPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
zarn_install(zarn-feed ${CMAKE_INSTALL_BINDIR} RUNPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
zarn_install(zarn-capture ${CMAKE_INSTALL_BINDIR} RUNPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
zarn_install(zarn-regsvr ${CMAKE_INSTALL_BINDIR} RUNPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
zarn_install(zarn-camera-service ${CMAKE_INSTALL_BINDIR} RUNPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
# Nothing links zarn-mf by its unversioned name once built.
if(TARGET zarn-mf)
  install(TARGETS zarn-mf LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()
zarn_install(zarn-camera ${CMAKE_INSTALL_LIBDIR} RUNPATH "$ORIGIN")

# Files whose text depends on the prefix are written when installing, straight
# into place: the build tree may belong to another user.
# zarn_install_configured(TEMPLATE DESTINATION) configures TEMPLATE (@VAR@)
# into DESTINATION, a file path under the prefix.
install(CODE [[
  function(zarn_install_configured template destination)
    set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}")
    message(STATUS "Installing: ${file}")
    configure_file("${template}" "${file}" @ONLY)
  endfunction()
]])

include(${CMAKE_CURRENT_LIST_DIR}/producer_package.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/manual_pages.cmake)

set(ZARN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zarn-camera)
install(FILES README.md DESTINATION ${ZARN_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${ZARN_DOC_DIR}/docs)
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY examples/ DESTINATION ${ZARN_DOC_DIR}/examples)
endif()

# Where the Python package goes and the service unit's program path depend on
# the prefix, which CPack changes at install time (to /usr): both are decided
# then. Debian's own Python looks in /usr/lib/python3/dist-packages; any other
# prefix gets the versioned site-packages, which for ~/.local is the user's site.
find_package(Python3 COMPONENTS Interpreter)
set(ZARN_DEBIAN_PYTHON_SITE lib/python3/dist-packages)
set(ZARN_INSTALL_PYTHON OFF)
if(Python3_FOUND AND TARGET zarn-producer AND EXISTS ${PROJECT_SOURCE_DIR}/python/zarn)
  set(ZARN_INSTALL_PYTHON ON)
endif()
if(ZARN_INSTALL_PYTHON)
  set(ZARN_PYTHON_SITE lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
  install(CODE "
    set(site \"${ZARN_PYTHON_SITE}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(site ${ZARN_DEBIAN_PYTHON_SITE})
    endif()
    set(package \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${site}/zarn\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/python/zarn\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${site}\"
         PATTERN __pycache__ EXCLUDE PATTERN *.so EXCLUDE)
    # The package finds the producer library beside itself: a link to the
    # installed one, by a path relative to the package, so that it moves
    # with the prefix. It loads the link's real path, where the library's
    # RUNPATH ($ORIGIN) finds the libraries it links.
    file(RELATIVE_PATH library \"\${package}\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:zarn-producer>\")
    message(STATUS \"Installing: \${package}/$<TARGET_LINKER_FILE_NAME:zarn-producer> -> \${library}\")
    file(CREATE_LINK \"\${library}\" \"\${package}/$<TARGET_LINKER_FILE_NAME:zarn-producer>\" SYMBOLIC)
  ")
endif()

# zarncamerasrc goes where GStreamer looks for plugins, decided when
# installing: under /usr (the package) GStreamer's own plugin folder; under
# any other prefix share/gstreamer-1.0/plugins, which for ~/.local is the
# user's plugin folder that GStreamer searches (elsewhere GST_PLUGIN_PATH
# names it).
if(TARGET gstzarncamera)
  find_package(PkgConfig REQUIRED)
  pkg_get_variable(ZARN_GST_PLUGINS_DIR gstreamer-1.0 pluginsdir)
  file(RELATIVE_PATH ZARN_GST_DEBIAN_PLUGINS_DIR /usr ${ZARN_GST_PLUGINS_DIR})
  install(CODE "
    set(folder \"${CMAKE_INSTALL_DATADIR}/gstreamer-1.0/plugins\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(folder \"${ZARN_GST_DEBIAN_PLUGINS_DIR}\")
    endif()
    file(INSTALL \"$<TARGET_FILE:gstzarncamera>\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
  ")
endif()

# The camera service in the user's session: a systemd user unit, in the XDG
# data folder systemd searches (~/.local/share or /usr/share).
if(TARGET zarn-camera-service)
  install(CODE "
    set(ZARN_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    zarn_install_configured(\"${PROJECT_SOURCE_DIR}/cmake/package/zarn-camera-service.service.in\"
                            \"${CMAKE_INSTALL_DATADIR}/systemd/user/zarn-camera-service.service\")
  ")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package/deb.cmake)

# The last install rule. After it CMake writes the list of installed files
# into the build tree, which a user installing a tree configured by another
# may not write: then the list is left out rather than failing an install
# that is complete.
install(CODE "
  execute_process(COMMAND test -w \"${PROJECT_BINARY_DIR}\" RESULT_VARIABLE writable)
  if(NOT writable EQUAL 0)
    message(STATUS \"Not listing the installed files in ${PROJECT_BINARY_DIR}: not writable\")
    return()
  endif()
")

# The package, the installed tree and the README as a user meets them.
if(ZARN_TESTS AND ZARN_TOOLS)
  set(service OFF)
  if(TARGET zarn-camera-service)
    set(service ON)
  endif()
  # No empty or relative library search path in anything built.
  add_test(NAME runpath_build_tree
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/runpath_check.sh ${PROJECT_BINARY_DIR})
  # Not while the package is staged in the tree, half copied.
  set_tests_properties(runpath_build_tree PROPERTIES
    LABELS package TIMEOUT 600 RESOURCE_LOCK zarn-package-staging)

  # The README's commands against this build, installed into a throwaway home.
  add_test(NAME readme_test
    COMMAND ${PROJECT_SOURCE_DIR}/tests/readme/readme_test.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR})
  set_tests_properties(readme_test PROPERTIES RESOURCE_LOCK zarn-channel LABELS package)

  if(service)
    add_test(NAME unit_security_test
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/unit_security_test.sh
              ${PROJECT_SOURCE_DIR}/cmake/package/zarn-camera-service.service.in
              ${PROJECT_SOURCE_DIR}/docs/linux-service.md)
    set_tests_properties(unit_security_test PROPERTIES LABELS package)
  endif()

  # What users install is the plain build: a sanitizer's runtime must come
  # first in a process, which a program linking the library does not arrange.
  if(NOT ZARN_SANITIZE)
    add_test(NAME install_consumer_test
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/consumer_test.sh ${PROJECT_SOURCE_DIR}
              ${PROJECT_BINARY_DIR})
    set_tests_properties(install_consumer_test PROPERTIES
      RESOURCE_LOCK zarn-channel LABELS package TIMEOUT 600)

    # The .deb, built once for the tests that read it.
    set(package_dir ${PROJECT_BINARY_DIR}/package-test)
    add_test(NAME package_build
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/build_deb.sh ${PROJECT_BINARY_DIR} ${package_dir})
    set_tests_properties(package_build PROPERTIES
      FIXTURES_SETUP zarn-deb LABELS package TIMEOUT 900 RESOURCE_LOCK zarn-package-staging)
    add_test(NAME package_test
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/package_test.sh ${package_dir}
              ${PROJECT_BINARY_DIR} ${service} ${ZARN_INSTALL_PYTHON})
    add_test(NAME package_lintian
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/lintian_test.sh ${package_dir})
    set_tests_properties(package_test package_lintian PROPERTIES
      FIXTURES_REQUIRED zarn-deb LABELS package TIMEOUT 900)
  endif()
endif()
