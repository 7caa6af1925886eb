# What a Linux desktop installation holds besides the program: the menu
# entry, the icon in the hicolor theme, the AppStream metadata, the manual
# page, the licence (as Debian's machine-readable copyright file) and the
# changelog.

set(RONDELO_APP_ID org.rondelo.Rondelo)
set(RONDELO_DATA ${PROJECT_SOURCE_DIR}/data)

install(FILES ${RONDELO_DATA}/${RONDELO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The metadata's <releases> come from CHANGELOG (RONDELO_RELEASES, made
# by cmake/changelog.cmake in the top CMakeLists.txt) and its address is
# the project's.
configure_file(${RONDELO_DATA}/${RONDELO_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${RONDELO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${RONDELO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# scalable/apps/<id>.svg and <size>x<size>/apps/<id>.png, rendered from the
# drawing by data/icons/make-icons.sh.
install(DIRECTORY ${RONDELO_DATA}/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${RONDELO_DATA}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page goes in compressed, as Debian keeps manual pages; gzip -n
# leaves the name and time out so that the bytes depend on the text alone.
find_program(RONDELO_GZIP gzip)
if(RONDELO_GZIP)
  set(RONDELO_MANPAGE ${PROJECT_BINARY_DIR}/rondelo.1.gz)
  add_custom_command(
    OUTPUT ${RONDELO_MANPAGE}
    COMMAND ${CMAKE_COMMAND} -E copy ${RONDELO_DATA}/rondelo.1 ${PROJECT_BINARY_DIR}/rondelo.1
    COMMAND ${RONDELO_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/rondelo.1
    DEPENDS ${RONDELO_DATA}/rondelo.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(rondelo_manpage ALL DEPENDS ${RONDELO_MANPAGE})
else()
  set(RONDELO_MANPAGE ${RONDELO_DATA}/rondelo.1)
endif()
install(FILES ${RONDELO_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog goes in as Debian keeps a package's own changelog:
# changelog.gz in the documentation folder, compressed the same way.
if(RONDELO_GZIP)
  set(RONDELO_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${RONDELO_CHANGELOG_GZ}
    COMMAND ${CMAKE_COMMAND} -E copy ${RONDELO_CHANGELOG} ${PROJECT_BINARY_DIR}/changelog
    COMMAND ${RONDELO_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/changelog
    DEPENDS ${RONDELO_CHANGELOG}
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(rondelo_changelog ALL DEPENDS ${RONDELO_CHANGELOG_GZ})
  install(FILES ${RONDELO_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${RONDELO_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME changelog)
endif()
