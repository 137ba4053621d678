# The Debian package, made by CPack's DEB generator from the install rules: everything
# `cmake --install` installs goes into it, under /usr. Its dependencies come from
# dpkg-shlibdeps on the programs it holds; it has no maintainer scripts (the receiver
# library is static, so there is no shared library to run ldconfig for).
set(ZARVO_PACKAGE_MAINTAINER "The Zarvo Share developers <zarvo-share@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZARVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Zarvo Share developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share files, links and text with the Zarvo application")
set(CPACK_PACKAGE_DESCRIPTION
"Zarvo Share hands what a user shares to the Zarvo desktop application: files,
links and text, and raw data of any type, stored as a file. The zarvo-share
command writes the items into a manifest in the user's data directory and opens
a zarvo: link that the application handles.

The package puts Share with Zarvo into the context menus of GNOME Files (an
extension: run nautilus -q once after installing), Nemo, Thunar, Dolphin,
PCManFM and, with caja-actions, Caja; a share started from a menu tells how it
ended as a desktop notification. Manual pages and bash and zsh completions come
with it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZARVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open is the host's opener of the zarvo: link; without it the share still reaches
# the handler through GIO's application registry. A program built against the static
# receiver library links uriparser, whose development files are then needed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "liburiparser-dev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The package's files in /etc, which dpkg keeps as the administrator changed them: the
# browser host's manifest for Chromium (native_messaging_host/host_manifests.cmake).
if(ZARVO_DEBIAN_CONFFILES)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZARVO_DEBIAN_CONFFILES})
endif()
# Directories as Debian has them, whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
