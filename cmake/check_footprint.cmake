# Fails when a build tree's programs, libraries and data take more than
# LIMIT_MB megabytes (its compiled objects and the tests' own leavings aside):
# a small CI machine's disk holds two trees, the tests' temporary folders and
# whatever else it carries.
#   cmake -DTREE=<dir> -DLIMIT_MB=<n> -P check_footprint.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${TREE}/*")
list(FILTER files EXCLUDE REGEX "/(CMakeFiles|Testing|corpus)/")
set(total 0)
set(largest_size 0)
foreach(file ${files})
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(SIZE ${file} size)
  math(EXPR total "${total} + ${size}")
  if(size GREATER largest_size)
    set(largest_size ${size})
    set(largest ${file})
  endif()
endforeach()
math(EXPR total_mb "${total} / 1048576")
math(EXPR largest_mb "${largest_size} / 1048576")
message(STATUS "${TREE}: ${total_mb} MB in its programs, libraries and data (the largest, ${largest}: ${largest_mb} MB)")
if(total_mb GREATER LIMIT_MB)
  message(FATAL_ERROR "${TREE} takes ${total_mb} MB, more than ${LIMIT_MB} MB")
endif()
