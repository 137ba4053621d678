# Manual pages made by help2man from a built command's own --help and --version, so that
# a page cannot say other than the command does. The page is written into the build tree
# where it is installed (share/man/man1), compressed as Debian wants it.
find_program(ZARVO_HELP2MAN help2man REQUIRED)
find_program(ZARVO_GZIP gzip REQUIRED)

# zarvo_add_manual_page(<command target> <one-line description for the NAME section>)
# Adds to `all` the page of the command, section 1, with what <target>.h2m beside this
# file adds (sections --help has no place for), and installs it.
function(zarvo_add_manual_page target description)
  set(page ${PROJECT_BINARY_DIR}/share/man/man1/${target}.1)
  set(include ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${target}.h2m)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/man/man1
    COMMAND ${ZARVO_HELP2MAN} --no-info --section 1 --name ${description} --opt-include ${include}
            --output ${page} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/finish_manual_page.cmake
    COMMAND ${ZARVO_GZIP} --best --no-name --force ${page}
    DEPENDS ${target} ${include} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/finish_manual_page.cmake
    COMMENT "Making the manual page ${target}(1)"
    VERBATIM)
  add_custom_target(${target}_manual_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
