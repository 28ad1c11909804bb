# Makes a program's manual page with help2man from the program's own --help, compressed as Debian
# wants it (gzip -9n). Run at build time in script mode:
#
#   cmake -DPROGRAM=path -DNAME=kestrava-site -DSUMMARY=text -DVERSION=1.6 -DINCLUDE=file.h2m
#         [-DCOMMANDS=call,fetch,publish] -DHELP2MAN=path -DGZIP=path -DWORK=dir -DOUTPUT=NAME.1.gz
#         -P KestravaManPage.cmake
#
# The help starts with its usage, up to the first empty line; help2man would take only the first
# line of it for the synopsis, so the usage lines become the SYNOPSIS section as they are, and help2man
# formats the rest (the description and the options). With COMMANDS, the help of each command
# (PROGRAM COMMAND --help) is taken, its options under a heading of their own. INCLUDE adds the
# sections that no --help holds (FILES, SEE ALSO, ...).
foreach(variable PROGRAM NAME SUMMARY VERSION INCLUDE HELP2MAN GZIP WORK OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "KestravaManPage.cmake: ${variable} is not set")
  endif()
endforeach()

# Lines of roff that show `text` as it is, in the typewriter layout of the terminal.
function(verbatim_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

if(DEFINED COMMANDS AND NOT COMMANDS STREQUAL "")
  string(REPLACE "," ";" invocations "${COMMANDS}")
else()
  set(invocations "-")
endif()

set(synopsis "")
set(help "")
foreach(command IN LISTS invocations)
  if(command STREQUAL "-")
    set(arguments --help)
  else()
    set(arguments ${command} --help)
  endif()
  execute_process(COMMAND ${PROGRAM} ${arguments}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "${NAME} ${arguments} failed (${status}): ${errors}")
  endif()
  string(FIND "${text}" "\n\n" end)
  if(end LESS 0)
    message(FATAL_ERROR "${NAME} ${arguments}: no empty line after the usage")
  endif()
  string(SUBSTRING "${text}" 0 ${end} usage)
  math(EXPR rest_start "${end} + 2")
  string(SUBSTRING "${text}" ${rest_start} -1 rest)
  if(NOT usage MATCHES "^usage: ")
    message(FATAL_ERROR "${NAME} ${arguments}: the help does not start with \"usage: \"")
  endif()
  # "usage: " goes, and the lines of the usage move left with the first; lines that follow it from
  # the left margin (such as the list of operations) stay where they are, with their own indented lines.
  string(REPLACE ";" "<semicolon>" usage "${usage}")
  string(REPLACE "\n" ";" lines "${usage}")
  set(usage "")
  set(shifting TRUE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^usage: (.*)$")
      set(line "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[^ ]")
      set(shifting FALSE)
    elseif(shifting AND line MATCHES "^       (.*)$")
      set(line "${CMAKE_MATCH_1}")
    endif()
    string(APPEND usage "${line}\n")
  endforeach()
  string(REPLACE "<semicolon>" ";" usage "${usage}")
  string(REGEX REPLACE "\n$" "" usage "${usage}")
  verbatim_roff("${usage}" roff)
  if(synopsis STREQUAL "")
    set(synopsis "${roff}")
  else()
    string(APPEND synopsis ".sp\n${roff}")
  endif()
  if(NOT command STREQUAL "-")
    string(REGEX REPLACE "(^|\n)Options:\n" "\\1Options of ${command}:\n" rest "${rest}")
  endif()
  string(APPEND help "${rest}")
  if(NOT help MATCHES "\n\n$")
    string(APPEND help "\n")
  endif()
endforeach()

# help2man names the page after the program it runs: a stand-in of that name prints the help.
set(stand_in_dir ${WORK}/${NAME}-help)
file(MAKE_DIRECTORY ${stand_in_dir})
file(WRITE ${stand_in_dir}/help.txt "${help}")
file(WRITE ${stand_in_dir}/${NAME} "#!/bin/sh\nexec cat '${stand_in_dir}/help.txt'\n")
file(CHMOD ${stand_in_dir}/${NAME} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                               WORLD_READ WORLD_EXECUTE)
file(READ ${INCLUDE} sections)
# The include's own text before its first section is a comment, so the synopsis goes after it.
file(WRITE ${stand_in_dir}/include.h2m "${sections}\n[SYNOPSIS]\n${synopsis}")

set(page ${WORK}/${NAME}.1)
execute_process(
  COMMAND ${HELP2MAN} --locale=C.UTF-8 --no-info --name=${SUMMARY} --version-string=${VERSION}
    --include=${stand_in_dir}/include.h2m --output=${page} ${stand_in_dir}/${NAME}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${NAME}")
endif()
execute_process(COMMAND ${GZIP} -9n -c ${page} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
