cmake_minimum_required(VERSION 3.25)
# Fails when a source of a target includes a header that the target's line in cmake/layers.txt
# does not allow. Run in script mode:
#   cmake -DSOURCE_DIR=<tree> -DTARGETS=<file> -DSTAMP=<file> -P CheckLayers.cmake
#
# TARGETS is written by kestrava_check_layers() (KestravaLayers.cmake) and sets:
#   layer_targets           the targets of cmake/layers.txt, in its order
#   <target>_folder         the folder that holds the target (feed, app, ...)
#   <target>_qt             core or widgets
#   <target>_may_include    the other folders of ours whose headers it may include
#   <target>_sources        its C++ sources, relative to SOURCE_DIR
#   qt_gui_dirs             the include folders of Qt Gui and Qt Widgets
#
# Only direct includes are read: each header is checked as a source of the target that lists it.
include("${TARGETS}")

# Who lists each source, which folders are ours, and which targets each target may include in its
# own folder: itself and those listed above it there.
set(our_folders "")
foreach(target IN LISTS layer_targets)
  foreach(source IN LISTS ${target}_sources)
    set("owner_${source}" ${target})
  endforeach()
  set(folder ${${target}_folder})
  list(APPEND our_folders ${folder})
  list(APPEND "listed_in_${folder}" ${target})
  set(${target}_own_folder_targets ${listed_in_${folder}})
endforeach()

# Sets `reason` when the include of `name` names a header of Qt Gui or Qt Widgets.
function(check_qt_header name)
  foreach(dir IN LISTS qt_gui_dirs)
    get_filename_component(module "${dir}" NAME)
    string(REGEX REPLACE "^${module}/" "" file "${name}")
    if(EXISTS "${dir}/${file}" AND NOT IS_DIRECTORY "${dir}/${file}")
      set(reason "a header of ${module}, which ${target} (core) may not include" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Sets `reason` when `header` (relative to SOURCE_DIR) is one that `target` may not include.
function(check_our_header header)
  string(REGEX REPLACE "/.*" "" header_folder "${header}")
  set(folder ${${target}_folder})
  set(owner "${owner_${header}}")
  if(NOT header_folder STREQUAL folder AND NOT header_folder IN_LIST ${target}_may_include)
    set(allowed ${folder} ${${target}_may_include})
    list(JOIN allowed "/, " allowed)
    set(reason "${target} may include only ${allowed}/" PARENT_SCOPE)
  elseif(NOT owner AND EXISTS "${SOURCE_DIR}/${header}")
    set(reason "no target lists ${header}, so nothing checks it" PARENT_SCOPE)
  elseif(header_folder STREQUAL folder AND owner AND NOT owner IN_LIST ${target}_own_folder_targets)
    set(reason "a header of ${owner}, which comes after ${target} in cmake/layers.txt" PARENT_SCOPE)
  elseif(owner AND ${target}_qt STREQUAL "core" AND ${owner}_qt STREQUAL "widgets")
    set(reason "a header of ${owner} (widgets), which ${target} (core) may not include" PARENT_SCOPE)
  endif()
endfunction()

# Sets `number` to the line of `source` that reads `line`.
function(find_line source line)
  file(READ "${SOURCE_DIR}/${source}" text)
  string(FIND "\n${text}" "\n${line}" at)
  string(SUBSTRING "${text}" 0 ${at} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks count)
  math(EXPR count "${count} + 1")
  set(number ${count} PARENT_SCOPE)
endfunction()

set(problems "")
foreach(target IN LISTS layer_targets)
  foreach(source IN LISTS ${target}_sources)
    get_filename_component(source_dir "${source}" DIRECTORY)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^<\"]*[<\"]([^>\"]*)[>\"].*$" "\\1" name "${line}")
      # A quoted name is looked for beside the source first, as the compiler does.
      set(header "${name}")
      if(line MATCHES "\"" AND EXISTS "${SOURCE_DIR}/${source_dir}/${name}")
        cmake_path(SET header NORMALIZE "${source_dir}/${name}")
      endif()
      string(REGEX REPLACE "/.*" "" header_folder "${header}")
      set(reason "")
      if(header_folder IN_LIST our_folders OR EXISTS "${SOURCE_DIR}/${header}")
        check_our_header("${header}")
      elseif(${target}_qt STREQUAL "core")
        check_qt_header("${name}")
      endif()
      if(NOT reason STREQUAL "")
        find_line("${source}" "${line}")
        string(STRIP "${line}" line)
        string(APPEND problems "  ${source}:${number}: ${line}: ${reason}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that cmake/layers.txt does not allow:\n${problems}")
endif()
file(TOUCH "${STAMP}")
