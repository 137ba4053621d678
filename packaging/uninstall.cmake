# Run as `cmake -DMANIFEST=<install_manifest.txt> -DDIRECTORIES=<install_directories.txt>
# -P uninstall.cmake` (the uninstall target does): removes every file that the last
# install wrote, then each directory of theirs that installing made
# (install_directories.cmake) once it is empty, the deepest first. A directory that
# holds anything else stays, still recorded as made, and so does every directory that
# was there before.
cmake_policy(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run cmake --install first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(made "")
if(EXISTS "${DIRECTORIES}")
  file(STRINGS "${DIRECTORIES}" made)
endif()

set(directories "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
  endif()
  get_filename_component(directory "${file}" DIRECTORY)
  while(directory IN_LIST made)
    list(APPEND directories "${directory}")
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
list(LENGTH files count)
message(STATUS "Removed the ${count} files installed")

# The desktop entries' registration (register_desktop_entries.cmake) is made again
# without them; a cache that then names nothing, in a directory the install made, goes
# with the directory.
foreach(file IN LISTS files)
  get_filename_component(directory "${file}" DIRECTORY)
  if(file MATCHES "\\.desktop$" AND IS_DIRECTORY "${directory}" AND EXISTS "${UPDATE_DESKTOP_DATABASE}")
    list(APPEND registered "${directory}")
  endif()
endforeach()
list(REMOVE_DUPLICATES registered)
foreach(directory IN LISTS registered)
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${directory}")
  file(GLOB entries LIST_DIRECTORIES true "${directory}/*" "${directory}/.*")
  if(entries STREQUAL "${directory}/mimeinfo.cache" AND directory IN_LIST made)
    file(REMOVE "${directory}/mimeinfo.cache")
  endif()
endforeach()

# In reverse order of their names, a directory comes after those inside it.
list(REMOVE_DUPLICATES directories)
list(SORT directories ORDER DESCENDING)
foreach(directory IN LISTS directories)
  file(GLOB left LIST_DIRECTORIES true "${directory}/*" "${directory}/.*")
  if(left)
    message(STATUS "Kept ${directory}, which holds other files")
  else()
    file(REMOVE_RECURSE "${directory}")
    list(REMOVE_ITEM made "${directory}")
  endif()
endforeach()
list(JOIN made "\n" lines)
file(WRITE "${DIRECTORIES}" "${lines}\n")
