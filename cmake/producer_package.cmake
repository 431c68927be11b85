# The producer library for C and C++ programs: the library, its headers, a
# pkg-config file (zarn-producer.pc) and a CMake package
# (find_package(ZarnProducer) gives ZarnProducer::zarn-producer). Both find
# the prefix from where they lie, so an installed tree can be moved.
if(NOT TARGET zarn-producer)
  return()
endif()

# The headers in a folder of their own (include/zarn/), which the package and
# zarn-producer.pc give as the include folder: programs write
# #include <zarn_producer.h>.
target_include_directories(zarn-producer INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zarn>)
install(TARGETS zarn-producer EXPORT ZarnProducerTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/zarn/zarn_producer.h include/zarn/zarn_producer.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zarn)

set(ZARN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZarnProducer)
install(EXPORT ZarnProducerTargets NAMESPACE ZarnProducer:: DESTINATION ${ZARN_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/package/ZarnProducerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZarnProducerConfig.cmake
  INSTALL_DESTINATION ${ZARN_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZarnProducerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZarnProducerConfig.cmake
              ${PROJECT_BINARY_DIR}/ZarnProducerConfigVersion.cmake
        DESTINATION ${ZARN_CMAKE_PACKAGE_DIR})

# zarn-producer.pc: the prefix is the file's folder less the folders it lies
# in. Outside /usr, where the loader does not look, a program linked by it also
# gets the library's folder as its run path; that folder is known only when
# installing. Under /usr it goes where Debian's pkg-config looks for this
# architecture's files, cross-compiling included.
install(CODE "
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(pkgconfig_dir \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  set(ZARN_PKGCONFIG_RUNPATH \" -Wl,-rpath,\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(ZARN_PKGCONFIG_RUNPATH \"\")
    if(NOT \"${CMAKE_LIBRARY_ARCHITECTURE}\" STREQUAL \"\")
      set(pkgconfig_dir \"lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig\")
    endif()
  endif()
  file(RELATIVE_PATH ZARN_PKGCONFIG_PREFIX \"/prefix/\${pkgconfig_dir}\" /prefix)
  string(REGEX REPLACE \"/$\" \"\" ZARN_PKGCONFIG_PREFIX \"\${ZARN_PKGCONFIG_PREFIX}\")
  zarn_install_configured(\"${PROJECT_SOURCE_DIR}/cmake/package/zarn-producer.pc.in\"
                          \"\${pkgconfig_dir}/zarn-producer.pc\")
")
