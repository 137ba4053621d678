# Builds the receiving side alone, from a copy of the source that holds only the base,
# the hand-off's format and the receiver (none of the extension's folders), and installs
# it: what a main application that builds the receiver from this source gets.
#
#   cmake -DSOURCE=<repository> -DWORK=<scratch directory> -DGENERATOR=Ninja -P receiver_only_build.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/source")
foreach(part CMakeLists.txt version.h.in base handoff_format receiver)
  file(COPY "${SOURCE}/${part}" DESTINATION "${WORK}/source")
endforeach()
foreach(folder shell collection handoff platform host share_command receive_command helpers sandbox)
  if(EXISTS "${WORK}/source/${folder}")
    message(FATAL_ERROR "the copy holds ${folder}/, which it must build without")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
  endif()
endfunction()
run("${CMAKE_COMMAND}" -S "${WORK}/source" -B "${WORK}/build" -G "${GENERATOR}" -DZARVO_RECEIVER_ONLY=ON
    -DCMAKE_BUILD_TYPE=Release)
run("${CMAKE_COMMAND}" --build "${WORK}/build")
run("${CMAKE_COMMAND}" --install "${WORK}/build" --prefix "${WORK}/installed")
file(GLOB_RECURSE archives "${WORK}/installed/*.a")
list(LENGTH archives count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected the three archives of the receiver, found: ${archives}")
endif()
if(NOT EXISTS "${WORK}/installed/include/zarvo/receiver.h")
  message(FATAL_ERROR "the receiver's header was not installed")
endif()
file(REMOVE_RECURSE "${WORK}")
