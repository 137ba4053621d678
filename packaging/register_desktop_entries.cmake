# After an install into a prefix of its own (cmake --install build --prefix ~/.local),
# the desktop entries installed there are registered, as Debian's desktop-file-utils
# trigger registers a package's system-wide: update-desktop-database writes the
# directory's mimeinfo.cache, without which no file manager offers them for a type.
# A staged install (DESTDIR, as cpack makes the package) registers nothing: there the
# trigger does it on the machine the package is installed on.
find_program(ZARVO_UPDATE_DESKTOP_DATABASE update-desktop-database)
install(CODE "
  set(applications \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND IS_DIRECTORY \"\${applications}\")
    if(EXISTS \"${ZARVO_UPDATE_DESKTOP_DATABASE}\")
      message(STATUS \"Registering the desktop entries: \${applications}\")
      execute_process(COMMAND \"${ZARVO_UPDATE_DESKTOP_DATABASE}\" \"\${applications}\" RESULT_VARIABLE registered)
      if(NOT registered EQUAL 0)
        message(WARNING \"update-desktop-database \${applications} failed: the file managers may not offer Zarvo\")
      endif()
    else()
      message(STATUS \"update-desktop-database (desktop-file-utils) is not installed: run it on \${applications}\")
    endif()
  endif()
")
