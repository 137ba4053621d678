# Run by `cmake --install` (host_manifests.cmake says where the manifests go and why):
# fills in the host's installed path and installs both manifests. file(INSTALL) puts
# DESTDIR (CPack's staging directory) before each destination itself.
string(REGEX REPLACE "(.)/$" "\\1" installed_prefix "${CMAKE_INSTALL_PREFIX}")

set(home_prefix "")
if(IS_ABSOLUTE "$ENV{HOME}")
  cmake_path(SET home_prefix NORMALIZE "$ENV{HOME}/.local")
endif()
if(installed_prefix STREQUAL "/usr")
  set(chromium_directory "/etc/chromium/native-messaging-hosts")
  set(firefox_directory "/usr/lib/mozilla/native-messaging-hosts")
elseif(installed_prefix STREQUAL home_prefix)
  set(config_home "$ENV{HOME}/.config")
  if(IS_ABSOLUTE "$ENV{XDG_CONFIG_HOME}")
    set(config_home "$ENV{XDG_CONFIG_HOME}")
  endif()
  set(chromium_directory "${config_home}/chromium/NativeMessagingHosts")
  set(firefox_directory "$ENV{HOME}/.mozilla/native-messaging-hosts")
else()
  set(chromium_directory "${installed_prefix}/etc/chromium/native-messaging-hosts")
  set(firefox_directory "${installed_prefix}/lib/mozilla/native-messaging-hosts")
endif()

set(host_path "${installed_prefix}/${ZARVO_HOST_FROM_PREFIX}")
foreach(browser chromium firefox)
  set(made "${ZARVO_HOST_MANIFEST_BUILD_DIRECTORY}/${browser}/${ZARVO_NATIVE_HOST_NAME}.json")
  configure_file("${ZARVO_HOST_MANIFEST_TEMPLATES}/${browser}_host_manifest.json.in" "${made}" @ONLY)
  file(INSTALL "${made}" DESTINATION "${${browser}_directory}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
