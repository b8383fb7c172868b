# Fails when the program needs a library of the display, sound or movies:
# SDL, OpenGL, GLU, FFmpeg, FreeType or JPEG.
#   cmake -DPROGRAM=<path> -P check_headless.cmake
cmake_minimum_required(VERSION 3.25)
# Every library the program loads, through the game's own shared libraries
# too (the tests' tree links those shared), not only the ones it names.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
string(REPLACE "\n" ";" loaded_lines "${loaded}")
set(needed)
foreach(line ${loaded_lines})
  if(line MATCHES "^[ \t]*([^ \t]+)")
    get_filename_component(library "${CMAKE_MATCH_1}" NAME)
    list(APPEND needed ${library})
  endif()
endforeach()
message(STATUS "${PROGRAM} needs: ${needed}")
set(faults)
foreach(library ${needed})
  if(library MATCHES "^lib(SDL|GL|OpenGL|GLU|GLX|EGL|av|sw|freetype|jpeg|turbojpeg)")
    list(APPEND faults ${library})
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${PROGRAM} is not headless: it needs ${faults}")
endif()
