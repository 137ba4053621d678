# Included by the install script (cmake --install, and CPack's staging install), so that
# uninstalling (uninstall.cmake) can remove the directories that installing made, and
# only those: the first install rule notes which directories of the prefix are there
# before (to the depth of the deepest one installed into), and the last one records
# which directories of the installed files were not, one absolute path a line, in
# install_directories.txt of the build tree, keeping what earlier installs made.
cmake_policy(VERSION 3.25)

function(zarvo_note_directories_before)
  set(found "")
  set(pattern "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  foreach(depth RANGE 1 5)
    string(APPEND pattern "/*")
    file(GLOB entries LIST_DIRECTORIES true "${pattern}")
    foreach(entry IN LISTS entries)
      if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
        list(APPEND found "${entry}")
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY ZARVO_DIRECTORIES_BEFORE "${found}")
endfunction()

function(zarvo_record_directories_made record)
  get_property(before GLOBAL PROPERTY ZARVO_DIRECTORIES_BEFORE)
  set(top "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(made "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" made)
  endif()
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(directory "${file}" DIRECTORY)
    string(FIND "${directory}" "${top}/" at)
    while(at EQUAL 0 AND NOT directory IN_LIST before)
      list(APPEND made "${directory}")
      get_filename_component(directory "${directory}" DIRECTORY)
      string(FIND "${directory}" "${top}/" at)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  list(SORT made)
  list(JOIN made "\n" lines)
  file(WRITE "${record}" "${lines}\n")
endfunction()
