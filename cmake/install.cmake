# Installing and packaging, for the Linux build: `cmake --install` puts the
# programs in bin/, the libraries in lib/, the Python package where that
# prefix's Python finds it and the README and examples in share/; CPack makes
# the Debian package (scripts/package). Included last, so that every target is
# known: parts that are not in the tree (the camera service, the producer
# library, the Python package) are installed when they are.
include(GNUInstallDirs)

# Installed programs and libraries find ours (zarn-mf, the stand-in's Media
# Foundation) in the prefix's lib/, which is not on the loader's path under
# ~/.local.
foreach(program zarn-camera-host zarn-feed zarn-capture zarn-regsvr zarn-camera-service)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(library zarn-mf zarn-camera zarn-producer)
  if(TARGET ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${library} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
if(TARGET zarn-producer)
  install(FILES producer/zarn_producer.h producer/zarn_producer.hpp
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

set(ZARN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zarn-camera)
install(FILES README.md DESTINATION ${ZARN_DOC_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/examples)
  install(DIRECTORY examples/ DESTINATION ${ZARN_DOC_DIR}/examples)
endif()

# Where the Python package goes and the service unit's program path depend on
# the prefix, which CPack changes at install time (to /usr): both are decided
# then. Debian's own Python looks in /usr/lib/python3/dist-packages; any other
# prefix gets the versioned site-packages, which for ~/.local is the user's site.
find_package(Python3 COMPONENTS Interpreter)
set(ZARN_INSTALL_PYTHON OFF)
if(Python3_FOUND AND TARGET zarn-producer AND EXISTS ${PROJECT_SOURCE_DIR}/python/zarn)
  set(ZARN_INSTALL_PYTHON ON)
endif()
if(ZARN_INSTALL_PYTHON)
  set(ZARN_PYTHON_SITE lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
  install(CODE "
    set(site \"${ZARN_PYTHON_SITE}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(site lib/python3/dist-packages)
    endif()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/python/zarn\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${site}\"
         PATTERN __pycache__ EXCLUDE)
    # The package finds the producer library beside itself.
    file(INSTALL \"$<TARGET_FILE:zarn-producer>\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${site}/zarn\")
  ")
endif()

# The camera service in the user's session: a systemd user unit, in the XDG
# data folder systemd searches (~/.local/share or /usr/share).
if(TARGET zarn-camera-service)
  install(CODE "
    set(ZARN_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/package/zarn-camera-service.service.in\"
                   \"${PROJECT_BINARY_DIR}/zarn-camera-service.service\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/zarn-camera-service.service\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/systemd/user\")
  ")
endif()

# The Debian package: scripts/package builds it, `apt install ./zarn-camera_*.deb`
# installs it under /usr. Its library dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarn-camera)
set(CPACK_PACKAGE_CONTACT "Zarn camera developers <zarn-camera@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zarn virtual camera: host, camera library and tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy, pipewire")
include(CPack)

# The package and the README as a user meets them.
if(ZARN_TESTS AND ZARN_TOOLS)
  set(service OFF)
  if(TARGET zarn-camera-service)
    set(service ON)
  endif()
  add_test(NAME package_test
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/package/package_test.sh ${PROJECT_BINARY_DIR}
            ${service} ${ZARN_INSTALL_PYTHON})
  # The README's runnable commands against this build, installed into a
  # throwaway home.
  add_test(NAME readme_test
    COMMAND ${PROJECT_SOURCE_DIR}/tests/readme/readme_test.sh ${PROJECT_SOURCE_DIR}
            ${PROJECT_BINARY_DIR})
  set_tests_properties(readme_test PROPERTIES RESOURCE_LOCK zarn-channel)
endif()
