# The layer rule, checked by the build: which headers the sources of each target may include
# (cmake/layers.txt, checked by CheckLayers.cmake), and which shared libraries a program may not
# need (CheckLinks.cmake).

# Called once at the end of the top-level CMakeLists.txt, when every target exists. Reads
# cmake/layers.txt, fails the configure when a line names no target or a kestrava_library() has no
# line, writes what CheckLayers.cmake needs, and adds the target kestrava_layer_check, built always.
function(kestrava_check_layers)
  set(rules_file ${PROJECT_SOURCE_DIR}/cmake/layers.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rules_file})
  file(STRINGS ${rules_file} rules REGEX "^[^#]")

  set(targets "")
  set(checked_sources "")
  set(text "")
  foreach(rule IN LISTS rules)
    string(STRIP "${rule}" rule)
    string(REGEX REPLACE "[ \t]+" ";" fields "${rule}")
    list(POP_FRONT fields target qt)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "cmake/layers.txt has a line for ${target}, which is no target")
    endif()
    if(target IN_LIST targets)
      message(FATAL_ERROR "cmake/layers.txt has two lines for ${target}")
    endif()
    if(NOT qt MATCHES "^(core|widgets)$")
      message(FATAL_ERROR "cmake/layers.txt: the Qt of ${target} is core or widgets, not '${qt}'")
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    # The target's C++ sources in the source tree; those generated into the build folder are not
    # checked.
    get_target_property(sources ${target} SOURCES)
    set(relative "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" NORMALIZE in_tree)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${source}" NORMALIZE generated)
      if(source MATCHES "\\.(h|hpp|c|cc|cpp)$" AND in_tree AND NOT generated)
        file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
        list(APPEND relative ${source})
        list(APPEND checked_sources ${PROJECT_SOURCE_DIR}/${source})
      endif()
    endforeach()
    list(APPEND targets ${target})
    string(APPEND text "set(${target}_folder \"${folder}\")\n"
                       "set(${target}_qt ${qt})\n"
                       "set(${target}_may_include \"${fields}\")\n"
                       "set(${target}_sources \"${relative}\")\n")
  endforeach()

  get_property(libraries GLOBAL PROPERTY KESTRAVA_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(NOT library IN_LIST targets)
      message(FATAL_ERROR "${library} has no line in cmake/layers.txt: add one, which says what it may include")
    endif()
  endforeach()

  # Qt's own include folders of Gui and Widgets: a header found there is one of theirs.
  set(qt_gui_dirs "")
  foreach(module Gui Widgets)
    get_target_property(dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
    list(FILTER dirs INCLUDE REGEX "/Qt${module}$")
    if(NOT dirs)
      message(FATAL_ERROR "Qt6::${module} names no include folder Qt${module}")
    endif()
    list(APPEND qt_gui_dirs ${dirs})
  endforeach()
  string(APPEND text "set(layer_targets \"${targets}\")\n" "set(qt_gui_dirs \"${qt_gui_dirs}\")\n")

  set(targets_file ${CMAKE_BINARY_DIR}/layer_targets.cmake)
  file(GENERATE OUTPUT ${targets_file} CONTENT "${text}")
  set(stamp ${CMAKE_BINARY_DIR}/layers.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DTARGETS=${targets_file} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${checked_sources} ${targets_file} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking what each target includes")
  add_custom_target(kestrava_layer_check ALL DEPENDS ${stamp})
endfunction()

# Fails the build of `target` when it needs a shared library whose name matches `pattern`.
function(kestrava_forbid_links target pattern)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DFILE=$<TARGET_FILE:${target}>" "-DFORBIDDEN=${pattern}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLinks.cmake
    VERBATIM)
endfunction()
