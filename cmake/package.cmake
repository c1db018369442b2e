# SPDX-License-Identifier: GPL-3.0-or-later
# `cpack -G DEB` in a build directory: a Debian package of what `cmake --install` puts under /usr.
# The shared libraries the program links decide the dependencies (dpkg-shlibdeps); the version is
# the project's, whatever git says.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillet")
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "Quillet maintainers <quillet@korvane.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finishes downloaded file sets: verify, repair, join, extract")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://korvane.example/quillet/")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quillet_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The window needs a platform plugin, opening folders and help the desktop's opener; neither is a
# library the program links, and a server without a desktop does without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"finishes downloaded file sets without the user's help
In a monitor directory Quillet finds every PAR 2.0 or PAR 1.0 recovery set, SFV or MD5
list, archive and split file; it verifies, repairs, joins and extracts them, moves what is
left and deletes what was processed, with a row per set in its window. It also runs
without a window, as a systemd user service.")

include(CPack)
