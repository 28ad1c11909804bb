# Compile settings shared by every target of our own, in one INTERFACE target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(kestrava_options INTERFACE)
target_compile_features(kestrava_options INTERFACE cxx_std_20)
target_compile_options(kestrava_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Werror)
target_compile_definitions(kestrava_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CONTEXTLESS_CONNECT QT_NO_KEYWORDS
  QT_NO_FOREACH QT_NO_URL_CAST_FROM_STRING)

set(KESTRAVA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined | thread")
if(KESTRAVA_SANITIZE)
  add_compile_options(-fsanitize=${KESTRAVA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KESTRAVA_SANITIZE})
endif()

# A library target of our own: sources, the options above, and the folder as include root.
# LIBS are what its public headers need, and so what its users get too; PRIVATE_LIBS are what
# only its own sources use. Each needs a line in cmake/layers.txt.
function(kestrava_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS} kestrava_options)
  set_property(GLOBAL APPEND PROPERTY KESTRAVA_LIBRARIES ${name})
endfunction()
