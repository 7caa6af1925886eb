# What a Linux desktop installation holds besides the program: the menu
# entry, the icon in the hicolor theme, the AppStream metadata, the manual
# page and the licence (as Debian's machine-readable copyright file).

set(RONDELO_APP_ID org.rondelo.Rondelo)
set(RONDELO_DATA ${PROJECT_SOURCE_DIR}/data)

install(FILES ${RONDELO_DATA}/${RONDELO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${RONDELO_DATA}/${RONDELO_APP_ID}.metainfo.xml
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
