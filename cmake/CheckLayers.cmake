cmake_minimum_required(VERSION 3.25)
# Fails when a source file includes a header from a folder its layer may not use. Run in script
# mode: cmake -DSOURCE_DIR=<tree> -DSTAMP=<file> -P CheckLayers.cmake
#
# Each folder lists the folders whose headers it may include besides its own. Third-party and
# generated headers (<...> includes, and the generated wire/ headers) are not checked here.
set(allowed_wire "")
set(allowed_platform "")
set(allowed_soap "wire")
set(allowed_service "wire;soap")
set(allowed_fetch "wire")
set(allowed_notice "wire;platform;fetch")
set(allowed_feed "wire;soap;service;platform")
set(allowed_site "wire;soap")
set(allowed_tools "wire;soap;service;fetch;notice")
set(allowed_app "wire;soap;service;fetch;notice;feed;platform")
set(layers wire platform soap service fetch notice feed site tools app)

set(problems "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" folder "${line}")
      if(NOT folder STREQUAL layer AND NOT folder IN_LIST allowed_${layer})
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(STRIP "${line}" line)
        string(APPEND problems "  ${shown}: ${line} (${layer}/ may include ${layer}/ and: ${allowed_${layer}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes across layers that are not allowed:\n${problems}")
endif()
file(TOUCH "${STAMP}")
