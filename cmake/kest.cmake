# The game's code links in layers, lowest first: a library includes no header
# of a layer above it and links alone with only the layers below it
# (kest_layer_checks). No library reaches up except through a hook the layer
# above fills in at start.
#
# The platform: its base (files, system, threads, sockets, text), video
# (window, events, input devices, OpenGL calls, message boxes: SDL video, GL,
# GLU) and audio (the audio device and the media libraries it loads: SDL audio,
# dlopen). A file of src/platform is base unless listed here.
set(KEST_PLATFORM_VIDEO_MODULES window events input_devices opengl_calls message_box desktop)
set(KEST_PLATFORM_AUDIO_MODULES audio_device media_libraries)
# The network's wire: the transport, the networking library and its queues,
# key exchange, the finder's packets, protocol and chat records, the internet
# module, ping, and what its waits do with a window (wire_waits: a pump the
# game registers). The game-finder server links it alone (it is headless). The
# rest of src/net is the game networking, which carries the simulation's
# commands (the LAN browser, which fills the lobby's game table, with it).
set(KEST_NET_WIRE_MODULES transport networking_library circular_queue key_exchange metaserver_packets
  metaserver_protocol game_finder_chat inet_module ping wire_waits)

# The layers above the platform, lowest first: the folders each is made of and
# the layers it may use. Every .cpp of a folder belongs to its layer, so a new
# module needs no build edit (src/net is parted by the wire's modules).
set(KEST_LAYERS foundation simulation net_wire network presentation)
set(KEST_LAYER_FOLDERS_foundation foundation)
set(KEST_LAYER_BELOW_foundation kest_platform)
set(KEST_LAYER_FOLDERS_simulation core world units map_actions)
set(KEST_LAYER_BELOW_simulation kest_foundation kest_platform)
set(KEST_LAYER_FOLDERS_net_wire net)
set(KEST_LAYER_BELOW_net_wire kest_foundation kest_platform)
set(KEST_LAYER_FOLDERS_network net)
set(KEST_LAYER_BELOW_network kest_simulation kest_net_wire kest_foundation kest_platform)
# The screens, the renderer, the sound and the game's own top (its shell,
# which the screens' modal loops call back into): one library.
set(KEST_LAYER_FOLDERS_presentation render dialogs interface sound net_screens game)
set(KEST_LAYER_BELOW_presentation kest_network kest_net_wire kest_simulation kest_foundation
  kest_platform_video kest_platform_audio kest_platform)

# The sources of the listed modules that the folder has (a module moved away
# leaves the list without breaking the build; the layer checks still judge).
function(kest_modules_of folder modules out)
  set(files)
  foreach(module ${modules})
    if(EXISTS ${PROJECT_SOURCE_DIR}/src/${folder}/${module}.cpp)
      list(APPEND files ${PROJECT_SOURCE_DIR}/src/${folder}/${module}.cpp)
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(kest_platform_libraries)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/*.cpp)
  kest_modules_of(platform "${KEST_PLATFORM_VIDEO_MODULES}" video_sources)
  kest_modules_of(platform "${KEST_PLATFORM_AUDIO_MODULES}" audio_sources)
  list(REMOVE_ITEM sources ${video_sources} ${audio_sources})
  add_library(kest_platform ${KEST_LIBRARY_KIND} ${sources})
  add_library(kest_platform_video ${KEST_LIBRARY_KIND} ${video_sources})
  add_library(kest_platform_audio ${KEST_LIBRARY_KIND} ${audio_sources})
  foreach(library kest_platform kest_platform_video kest_platform_audio)
    target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endforeach()
  target_link_libraries(kest_platform_video PUBLIC kest_platform)
  target_link_libraries(kest_platform_audio PUBLIC kest_platform)
endfunction()

function(kest_layer_library layer)
  set(sources)
  foreach(folder ${KEST_LAYER_FOLDERS_${layer}})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
  endforeach()
  list(FILTER sources EXCLUDE REGEX ".*/kest_main\\.cpp$")
  kest_modules_of(net "${KEST_NET_WIRE_MODULES}" wire_sources)
  if(layer STREQUAL "net_wire")
    set(sources ${wire_sources})
  else()
    list(REMOVE_ITEM sources ${wire_sources})
  endif()
  add_library(kest_${layer} ${KEST_LIBRARY_KIND} ${sources})
  target_include_directories(kest_${layer} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kest_${layer} PUBLIC ${KEST_LAYER_BELOW_${layer}})
endfunction()

function(kest_layer_libraries)
  kest_platform_libraries()
  foreach(layer ${KEST_LAYERS})
    kest_layer_library(${layer})
  endforeach()
endfunction()

# The game's code, for a program or library above it.
function(kest_link_game target)
  target_link_libraries(${target} PRIVATE kest_presentation)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

# Each library links alone with only the layers below it: a program of its
# whole archive and those layers, built with everything else, fails the build
# on a symbol the library takes from above. A library that links anything
# else of the game stops the configure.
function(kest_layer_link_check library)
  set(below ${ARGN})
  get_target_property(links ${library} LINK_LIBRARIES)
  foreach(link ${links})
    if(link MATCHES "^kest_" AND NOT link IN_LIST below)
      message(FATAL_ERROR "${library} links ${link}, which is not a layer below it (${below})")
    endif()
  endforeach()
  add_executable(kest_link_check_${library} ${PROJECT_SOURCE_DIR}/cmake/link_check_main.cpp)
  if(KEST_LIBRARY_KIND STREQUAL "SHARED")
    # A shared library leaves its open symbols to whatever loads it: the
    # program takes its objects instead, which must find them all below.
    target_sources(kest_link_check_${library} PRIVATE $<TARGET_OBJECTS:${library}>)
    target_link_libraries(kest_link_check_${library} PRIVATE ${links})
  else()
    target_link_libraries(kest_link_check_${library} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>" ${below})
  endif()
endfunction()

# No file includes a header of a layer above its own: checked at every build
# (and the check's own test plants an upward include of every kind). The
# folders of each layer and what each may include are in
# cmake/check_layer_includes.cmake.
function(kest_layer_include_check)
  set(patterns)
  foreach(folder platform net ${KEST_LAYER_FOLDERS_foundation} ${KEST_LAYER_FOLDERS_simulation}
      ${KEST_LAYER_FOLDERS_presentation})
    list(APPEND patterns ${PROJECT_SOURCE_DIR}/src/${folder}/*.h ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  endforeach()
  file(GLOB layered_files CONFIGURE_DEPENDS ${patterns})
  set(stamp ${PROJECT_BINARY_DIR}/layer_includes.stamp)
  string(REPLACE ";" "," video "${KEST_PLATFORM_VIDEO_MODULES}")
  string(REPLACE ";" "," audio "${KEST_PLATFORM_AUDIO_MODULES}")
  string(REPLACE ";" "," wire "${KEST_NET_WIRE_MODULES}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src -DVIDEO_MODULES=${video} -DAUDIO_MODULES=${audio}
      -DWIRE_MODULES=${wire} -P ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${layered_files} ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake
    COMMENT "Checking that no file includes a header from a layer above"
    VERBATIM)
  add_custom_target(kest_layer_includes ALL DEPENDS ${stamp})
endfunction()

# Every layer check under one target, kest_layers, which each test program
# depends on: building a single test refuses a layer fault as the whole build does.
function(kest_layer_checks)
  kest_layer_link_check(kest_platform)
  kest_layer_link_check(kest_platform_video kest_platform)
  kest_layer_link_check(kest_platform_audio kest_platform)
  set(checks kest_link_check_kest_platform kest_link_check_kest_platform_video kest_link_check_kest_platform_audio)
  foreach(layer ${KEST_LAYERS})
    kest_layer_link_check(kest_${layer} ${KEST_LAYER_BELOW_${layer}})
    list(APPEND checks kest_link_check_kest_${layer})
  endforeach()
  kest_layer_include_check()
  add_custom_target(kest_layers)
  add_dependencies(kest_layers kest_layer_includes ${checks})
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
