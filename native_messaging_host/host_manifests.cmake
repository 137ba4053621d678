# The host's manifests, one for Chromium and one for Firefox, each naming the installed
# host by its absolute path, which only the installation knows: they are written when
# installed, for the prefix installed to, into the directories where the browsers look.
#   prefix /usr (the Debian package): /etc/chromium/native-messaging-hosts and
#     /usr/lib/mozilla/native-messaging-hosts, which Debian's chromium and firefox read
#     (/etc/opt/chrome is not a Debian package's to write: a Chrome user links the
#     manifest into ~/.config/google-chrome/NativeMessagingHosts, as the README says);
#   prefix ~/.local (the home install): the user's, $XDG_CONFIG_HOME/chromium/
#     NativeMessagingHosts (~/.config by default) and ~/.mozilla/native-messaging-hosts;
#   any other prefix: PREFIX/etc/chromium/native-messaging-hosts and
#     PREFIX/lib/mozilla/native-messaging-hosts, for whoever links them where a browser
#     looks (the test suite's installation).
# Either way they are in the installation's manifest, so that removing what it lists
# removes them.
install(CODE "
  set(ZARVO_HOST_MANIFEST_TEMPLATES \"${CMAKE_CURRENT_SOURCE_DIR}\")
  set(ZARVO_HOST_MANIFEST_BUILD_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
  set(ZARVO_HOST_FROM_PREFIX \"${ZARVO_HELPER_DIRECTORY}/zarvo-native-messaging-host\")
  set(ZARVO_NATIVE_HOST_NAME \"${ZARVO_NATIVE_HOST_NAME}\")
  set(ZARVO_CHROMIUM_EXTENSION_ID \"${ZARVO_CHROMIUM_EXTENSION_ID}\")
  set(ZARVO_FIREFOX_EXTENSION_ID \"${ZARVO_FIREFOX_EXTENSION_ID}\")
")
install(SCRIPT install_host_manifests.cmake)

# Chromium's manifest is the one file of the package in /etc, which is the
# administrator's to change: the package lists it as a conffile (packaging/package.cmake
# adds this file to the control files), so that an upgrade keeps a change and asks.
set(conffiles ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
file(WRITE ${conffiles} "/etc/chromium/native-messaging-hosts/${ZARVO_NATIVE_HOST_NAME}.json\n")
set(ZARVO_DEBIAN_CONFFILES ${conffiles} PARENT_SCOPE)
