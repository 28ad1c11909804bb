cmake_minimum_required(VERSION 3.25)
# Runs cmake/CheckLayers.cmake on a small tree written here, with include folders of Qt Gui and Qt
# Widgets that hold a few headers. Each case adds one line to one source, and names what the check
# must say about it, or nothing when the line is allowed.
# Run in script mode: cmake -DCHECK=<CheckLayers.cmake> -DWORK=<folder> -P layer_check_test.cmake
set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${WORK})
foreach(header QtGui/QColor QtWidgets/QWidget QtWidgets/QLabel)
  file(WRITE ${WORK}/qt/${header} "")
endforeach()

# The targets as kestrava_check_layers() writes them; each source starts with one line of comment.
string(CONCAT targets "set(layer_targets \"wire;platform;feed_core;feed_ui;site;tool\")\n"
                      "set(qt_gui_dirs \"${WORK}/qt/QtGui;${WORK}/qt/QtWidgets\")\n")
function(fixture_target name folder qt may_include)
  foreach(source IN LISTS ARGN)
    file(WRITE ${tree}/${source} "// ${source}\n")
  endforeach()
  string(APPEND targets "set(${name}_folder ${folder})\n" "set(${name}_qt ${qt})\n"
                        "set(${name}_may_include \"${may_include}\")\n" "set(${name}_sources \"${ARGN}\")\n")
  set(targets "${targets}" PARENT_SCOPE)
endfunction()
fixture_target(wire wire core "" wire/names.h)
fixture_target(platform platform widgets "" platform/sound.h)
fixture_target(feed_core feed core "wire" feed/lines.cpp feed/lines.h)
fixture_target(feed_ui feed widgets "wire;platform" feed/list_view.cpp feed/list_view.h)
fixture_target(site site core "wire" site/server.cpp)
fixture_target(tool tools core "wire;feed" tools/main.cpp)
file(WRITE ${WORK}/targets.cmake "${targets}")
# Headers that no target lists.
file(WRITE ${tree}/feed/stray.h "")
file(WRITE ${tree}/notice/version.h "")

# source | the line added to it | what the check says, or nothing
set(cases
  "feed/lines.cpp|#include \"feed/lines.h\"|"
  "feed/lines.cpp|#include \"wire/names.h\"|"
  "feed/lines.cpp|#include <QString>|"
  "feed/lines.cpp|// #include <QWidget>|"
  "feed/list_view.cpp|#include \"feed/lines.h\"|"
  "feed/list_view.cpp|#include \"platform/sound.h\"|"
  "feed/list_view.cpp|#include <QWidget>|"
  "feed/lines.cpp|#include \"platform/sound.h\"|feed/lines.cpp:2: #include \"platform/sound.h\": feed_core may include only feed/, wire/"
  "feed/lines.cpp|#include <platform/sound.h>|feed_core may include only feed/, wire/"
  "feed/lines.cpp|#include <QWidget>|feed/lines.cpp:2: #include <QWidget>: a header of QtWidgets"
  "feed/lines.cpp|  #  include <QLabel>|a header of QtWidgets"
  "feed/lines.cpp|#include <QtWidgets/QLabel>|a header of QtWidgets"
  "feed/lines.cpp|#include <QColor>|a header of QtGui"
  "feed/lines.h|#include <QColor>|feed/lines.h:2:"
  "feed/lines.cpp|#include \"feed/list_view.h\"|a header of feed_ui, which comes after feed_core"
  "feed/lines.cpp|#include \"list_view.h\"|a header of feed_ui, which comes after feed_core"
  "feed/lines.cpp|#include \"feed/stray.h\"|no target lists feed/stray.h"
  "site/server.cpp|#include \"notice/version.h\"|site may include only site/, wire/"
  "site/server.cpp|#include \"feed/lines.h\"|site may include only site/, wire/"
  "tools/main.cpp|#include \"feed/lines.h\"|"
  "tools/main.cpp|#include \"feed/list_view.h\"|a header of feed_ui (widgets), which tool (core) may not include")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 source)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  file(READ ${tree}/${source} original)
  file(WRITE ${tree}/${source} "${original}${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DTARGETS=${WORK}/targets.cmake -DSTAMP=${WORK}/checked -P ${CHECK}
    RESULT_VARIABLE failed ERROR_VARIABLE said)
  file(WRITE ${tree}/${source} "${original}")
  string(REGEX REPLACE "\n *" " " said "${said}")
  string(FIND "${said}" "${expected}" found)
  if(expected STREQUAL "" AND failed)
    string(APPEND failures "  ${source} + ${line}: refused, but is allowed: ${said}\n")
  elseif(NOT expected STREQUAL "" AND (NOT failed OR found EQUAL -1))
    string(APPEND failures "  ${source} + ${line}: expected \"${expected}\", got: ${said}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The layer check went wrong:\n${failures}")
endif()
