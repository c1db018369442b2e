# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts under the prefix (DESTDIR honoured): the program, its desktop entry
# and AppStream metadata, icons in the hicolor theme, the help page, the man page, a systemd user
# unit, and the licence, copyright and changelog a distribution ships.
include(GNUInstallDirs)

set(QUILLET_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Directory of the systemd user unit, relative to the prefix unless absolute")

install(TARGETS quillet quillet-console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry is named after the AppStream id, which software centres match it by.
set(QUILLET_APP_ID "example.korvane.Quillet")
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUILLET_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUILLET_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# "Verify with Quillet" for .par2, .par, .sfv and .md5 files in file managers; the types
# shared-mime-info lacks come with it.
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUILLET_APP_ID}.Verify.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${QUILLET_APP_ID}.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME ${QUILLET_APP_ID}.xml)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/quillet.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/png/quillet-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quillet.png)
endforeach()

# Written by the help work; installed where the Help button looks once it exists.
install(FILES ${PROJECT_SOURCE_DIR}/help/help.html DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet/help OPTIONAL)

install(FILES ${PROJECT_SOURCE_DIR}/data/quillet.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The unit names the installed program by its full path; the prefix is only known for sure at
# install time (`cmake --install --prefix` overrides the configured one).
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(quillet_bindir "${CMAKE_INSTALL_BINDIR}")
else()
  set(quillet_bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
install(CODE "
  set(QUILLET_INSTALLED_BINARY \"${quillet_bindir}/quillet\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/quillet.service.in\"
                 \"${PROJECT_BINARY_DIR}/install/quillet.service\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/install/quillet.service DESTINATION ${QUILLET_SYSTEMD_USER_UNIT_DIR})

# Licence, copyright and changelog where Debian looks for them (the changelog compressed).
set(quillet_docdir "${CMAKE_INSTALL_DATADIR}/doc/quillet")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/install/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/install
  COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/data/changelog' > '${PROJECT_BINARY_DIR}/install/changelog.gz'"
  DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog VERBATIM)
add_custom_target(quillet_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/install/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/install/changelog.gz DESTINATION ${quillet_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${quillet_docdir})
