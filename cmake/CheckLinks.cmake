cmake_minimum_required(VERSION 3.25)
# Fails when the program FILE needs a shared library whose name matches the regular expression
# FORBIDDEN. Run in script mode: cmake -DFILE=<program> "-DFORBIDDEN=a|b" -P CheckLinks.cmake
execute_process(COMMAND readelf --dynamic "${FILE}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf could not read ${FILE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${entry}")
  if(library MATCHES "${FORBIDDEN}")
    message(FATAL_ERROR "${FILE} must not link ${library}")
  endif()
endforeach()
