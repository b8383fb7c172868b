# Every .cpp of a subsystem folder belongs to its library, so a new module
# needs no build edit.
function(kest_subsystem_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/kest_main\\.cpp$")
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kest_${name} STATIC ${sources})
  target_include_directories(kest_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# Lower modules call a few services of higher ones (declared in the higher
# module's header), so the subsystem libraries are linked as one group.
function(kest_link_game target)
  target_link_libraries(${target} PRIVATE
    "$<LINK_GROUP:RESCAN,kest_platform,kest_foundation,kest_core,kest_world,kest_units,kest_map_actions,kest_render,kest_dialogs,kest_interface,kest_sound,kest_net,kest_net_screens>"
    SDL2::SDL2 OpenGL::GL Threads::Threads ${JPEG_LIBRARIES} ${MD_LIBRARY})
  if(GLU_LIBRARY)
    target_link_libraries(${target} PRIVATE ${GLU_LIBRARY})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

# Most of a small test, benchmark or fuzz file's compile time is clang parsing
# the headers every file of its kind includes: a target that precompiles them
# once, with the compile options and libraries (so the definitions) of the
# programs that reuse it. Nothing under other compilers, where it gains little.
function(kest_shared_headers name)
  cmake_parse_arguments(arg "" "" "LIBRARIES;OPTIONS;DEFINITIONS;HEADERS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(${name} PUBLIC ${arg_LIBRARIES})
  target_compile_options(${name} PRIVATE ${arg_OPTIONS})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

function(kest_use_shared_headers target name)
  if(TARGET ${name})
    target_precompile_headers(${target} REUSE_FROM ${name})
  endif()
endfunction()
