# The Debian package: `cpack -G DEB` in a build folder gives
# rondelo_<version>_<architecture>.deb with everything `cmake --install`
# installs under /usr. Its Depends line comes from the shared libraries the
# program links (dpkg-shlibdeps, in Debian's dpkg-dev).

set(CPACK_PACKAGE_NAME rondelo)
set(CPACK_PACKAGE_VENDOR "The Rondelo authors")
set(CPACK_PACKAGE_CONTACT "Rondelo maintainers <maintainers@rondelo.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a photo into a round cut-out PNG")
# The long description, in lines short enough for package tools.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Rondelo turns a JPEG photograph into a round cut-out for avatars and\n"
  "profile pictures: a PNG of the same size in which everything outside a\n"
  "centred circle is fully transparent, with a smooth anti-aliased rim.\n"
  "It shows an open and a save dialog and one closing box, in Swedish or\n"
  "English.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# xz, as Debian's own packages are compressed.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# lintian's overrides, each with the reason for it in a comment above it
# (scripts/check-deb.sh checks both). Every tag lintian -I --pedantic reports
# on the package is fixed today, so there is no such file yet; one put at
# data/lintian-overrides is installed where lintian reads it.
if(EXISTS ${PROJECT_SOURCE_DIR}/data/lintian-overrides)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME rondelo)
endif()

include(CPack)
