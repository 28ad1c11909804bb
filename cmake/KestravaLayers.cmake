# The layer rule, checked by the build: which folder may include which (CheckLayers.cmake), and
# which shared libraries a program may not need (CheckLinks.cmake).

file(GLOB_RECURSE kestrava_layered_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/wire/*.h ${PROJECT_SOURCE_DIR}/wire/*.cpp
  ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/platform/*.cpp
  ${PROJECT_SOURCE_DIR}/soap/*.h ${PROJECT_SOURCE_DIR}/soap/*.cpp
  ${PROJECT_SOURCE_DIR}/service/*.h ${PROJECT_SOURCE_DIR}/service/*.cpp
  ${PROJECT_SOURCE_DIR}/fetch/*.h ${PROJECT_SOURCE_DIR}/fetch/*.cpp
  ${PROJECT_SOURCE_DIR}/notice/*.h ${PROJECT_SOURCE_DIR}/notice/*.cpp
  ${PROJECT_SOURCE_DIR}/feed/*.h ${PROJECT_SOURCE_DIR}/feed/*.cpp
  ${PROJECT_SOURCE_DIR}/site/*.h ${PROJECT_SOURCE_DIR}/site/*.cpp
  ${PROJECT_SOURCE_DIR}/tools/*.h ${PROJECT_SOURCE_DIR}/tools/*.cpp
  ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/app/*.cpp)
set(kestrava_layers_stamp ${CMAKE_BINARY_DIR}/layers.checked)
add_custom_command(OUTPUT ${kestrava_layers_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAMP=${kestrava_layers_stamp}
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
  DEPENDS ${kestrava_layered_sources} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
  COMMENT "Checking which folder includes which")
add_custom_target(kestrava_layer_check ALL DEPENDS ${kestrava_layers_stamp})

# Fails the build of `target` when it needs a shared library whose name matches `pattern`.
function(kestrava_forbid_links target pattern)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DFILE=$<TARGET_FILE:${target}>" "-DFORBIDDEN=${pattern}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLinks.cmake
    VERBATIM)
endfunction()
