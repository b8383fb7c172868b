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
    "$<LINK_GROUP:RESCAN,kest_platform,kest_foundation,kest_core,kest_world,kest_units,kest_map_actions,kest_render,kest_dialogs,kest_interface,kest_sound,kest_net>"
    SDL2::SDL2 OpenGL::GL Threads::Threads ${JPEG_LIBRARIES} ${MD_LIBRARY})
  if(GLU_LIBRARY)
    target_link_libraries(${target} PRIVATE ${GLU_LIBRARY})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
