# Manual pages, section 1: each program's from its own --help and --version
# (help2man, at build time, so a page never lags behind its program).
find_program(ZARN_HELP2MAN help2man)
if(NOT ZARN_HELP2MAN)
  message(WARNING "help2man not found (scripts/setup installs it): no manual pages for the tools")
endif()
find_program(ZARN_GZIP gzip REQUIRED)

set(ZARN_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(pages)

# zarn_manual_page(PROGRAM SUMMARY): PROGRAM's page, from its --help.
function(zarn_manual_page program summary)
  if(NOT TARGET ${program} OR NOT ZARN_HELP2MAN)
    return()
  endif()
  set(page ${ZARN_MAN_DIR}/${program}.1)
  # help2man runs the program through the shell, unquoted: named from its own
  # folder, so that a tree whose path holds a space works.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${ZARN_HELP2MAN} --no-info --section=1 --name=${summary} --output=${page}
            ./$<TARGET_FILE_NAME:${program}>
    COMMAND ${ZARN_GZIP} -9nf ${page}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${program}>
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  set(pages ${pages} ${page}.gz PARENT_SCOPE)
endfunction()

zarn_manual_page(zarn-camera-host "publish a virtual camera fed with NV12 frames on standard input")
zarn_manual_page(zarn-feed "write camera frames as packets for zarn-camera-host")
zarn_manual_page(zarn-capture "list, inspect and capture the published Zarn cameras")
zarn_manual_page(zarn-regsvr "register a COM server library, as regsvr32 does")
zarn_manual_page(zarn-camera-service "offer the published Zarn cameras as PipeWire video sources")

add_custom_target(zarn-manual-pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
