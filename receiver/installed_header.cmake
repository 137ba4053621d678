# Writes one header of the receiver as it is installed: flat in include/zarvo/, where an
# application includes it as <zarvo/NAME.h> with only the installation's include
# directory on its path. The source tree names its headers by folder
# ("receiver/receive_share.h"), which an application's own headers of the same names
# would shadow; the installed copies name one another <zarvo/NAME.h> instead.
#
#   cmake -DSOURCE=<header> -DOUTPUT=<installed copy> -DINSTALLED="receiver/a.h;base/b.h" -P installed_header.cmake
#
# INSTALLED lists every installed header by its source path. An include of ours that
# is not among them fails the build: the installed header would not compile.
file(READ "${SOURCE}" text)
foreach(header IN LISTS INSTALLED)
  get_filename_component(name "${header}" NAME)
  string(REPLACE "#include \"${header}\"" "#include <zarvo/${name}>" text "${text}")
endforeach()
string(REGEX MATCH "#include \"[^\"]*\"" left "${text}")
if(left)
  message(FATAL_ERROR "${SOURCE}: ${left} names a header that is not installed with the receiver")
endif()
file(WRITE "${OUTPUT}" "${text}")
