# `cpack -G DEB` in a build folder makes three Debian packages of what `cmake --install` lays out,
# one per install component:
#   kestrava       (client) the desktop client, its sound, desktop entry, icons and metadata;
#   kestrava-site  (site)   the site, its systemd unit and the example nginx sites;
#   kestrava-cli   (cli)    the command-line tool, a package of its own: traders publish with it from
#                           any machine, and it needs libcurl, which neither of the other two does.
# Each also has its manual page, copyright file and changelog. Until 1.6 one package, kestrava, held
# everything; kestrava-site and kestrava-cli take their files over from it (Breaks and Replaces).
# tests/packaging checks the packages and runs lintian on them.
include(GNUInstallDirs)

set(KESTRAVA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The packages' version is the project's (the client's own version text, which the client shows and
# compares with the site's) and a Debian revision, for changes to the packages alone. Both come from
# the top entry of packaging/changelog, which must name the project's version.
file(STRINGS ${KESTRAVA_PACKAGING_DIR}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kestrava \\(([^ )-]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is not \"kestrava (VERSION-REVISION) ...\": "
                      "${changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: its top entry is for ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}: "
                      "add an entry \"kestrava (${PROJECT_VERSION}-1)\" at its top")
endif()
set(KESTRAVA_DEB_REVISION ${CMAKE_MATCH_2})
# The first version in three packages: kestrava-site and kestrava-cli replace the files of an older
# kestrava (the site, the tool, the unit).
set(KESTRAVA_DEB_SPLIT_VERSION 1.6-1)

find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)
if(NOT HELP2MAN_PROGRAM OR NOT GZIP_PROGRAM)
  message(FATAL_ERROR "help2man or gzip is missing; the build makes the manual pages with them. "
                      "scripts/install-deps installs them.")
endif()

# Manual pages, compressed with gzip -9n (no name, no time: the same bytes from the same page).
set(KESTRAVA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${KESTRAVA_MAN_DIR})

# kestrava_man_page(TARGET COMPONENT SUMMARY [COMMANDS cmd...]): TARGET's page, made by help2man from
# its --help (of each command, with COMMANDS) and packaging/TARGET.h2m, installed with COMPONENT.
function(kestrava_man_page target component summary)
  cmake_parse_arguments(ARG "" "" "COMMANDS" ${ARGN})
  list(JOIN ARG_COMMANDS "," commands)
  set(page ${KESTRAVA_MAN_DIR}/${target}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target} -DSUMMARY=${summary}
            -DVERSION=${PROJECT_VERSION} -DINCLUDE=${KESTRAVA_PACKAGING_DIR}/${target}.h2m
            -DCOMMANDS=${commands} -DHELP2MAN=${HELP2MAN_PROGRAM} -DGZIP=${GZIP_PROGRAM}
            -DWORK=${KESTRAVA_MAN_DIR} -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/KestravaManPage.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/KestravaManPage.cmake
            ${KESTRAVA_PACKAGING_DIR}/${target}.h2m
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

kestrava_man_page(kestrava-site site "the trader's site that the Kestrava client follows")
kestrava_man_page(kestrava-cli cli "the Kestrava client's calls and fetches from the command line"
                  COMMANDS call fetch publish)

# The client takes no arguments, so it has no --help to make a page from: its page is written by hand.
string(TIMESTAMP KESTRAVA_MAN_DATE "%B %Y")
configure_file(${KESTRAVA_PACKAGING_DIR}/kestrava.1.in ${KESTRAVA_MAN_DIR}/kestrava.1 @ONLY)
add_custom_command(OUTPUT ${KESTRAVA_MAN_DIR}/kestrava.1.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${KESTRAVA_MAN_DIR}/kestrava.1
  DEPENDS ${KESTRAVA_MAN_DIR}/kestrava.1
  VERBATIM)
add_custom_target(kestrava_man_page ALL DEPENDS ${KESTRAVA_MAN_DIR}/kestrava.1.gz)
install(FILES ${KESTRAVA_MAN_DIR}/kestrava.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)

# Every package has the copyright file (machine-readable) and the changelog in its doc folder.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${KESTRAVA_PACKAGING_DIR}/changelog ${changelog}
  COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
  DEPENDS ${KESTRAVA_PACKAGING_DIR}/changelog
  VERBATIM)
add_custom_target(kestrava_changelog ALL DEPENDS ${changelog}.gz)
foreach(package IN ITEMS client:kestrava site:kestrava-site cli:kestrava-cli)
  string(REPLACE ":" ";" package "${package}")
  list(GET package 0 component)
  list(GET package 1 name)
  install(FILES ${KESTRAVA_PACKAGING_DIR}/copyright ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME kestrava)
set(CPACK_PACKAGE_VENDOR "Kestrava")
set(CPACK_PACKAGE_CONTACT "Kestrava developers <dev@kestrava.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTRAVA_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client site cli)
# Each package's description: the synopsis, then the lines of the extended description (under 80
# columns, as lintian wants them; an empty line is a paragraph break). CPACK_PACKAGE_DESCRIPTION_SUMMARY
# stays unset: CPack would put it above every package's own synopsis.
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kestrava)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "Desktop client that follows a trader's live operations
Kestrava asks the trader's site for new intraday alerts every five seconds,
lists each one with a sound and, while its window is hidden in the tray,
announces them with a balloon. On request it loads the last 30 trading days
of trades into a sortable table that paints buys red and sells blue. It shows
whether the service answers and, at start, the site's risk notice with an
update check.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "qt6-translations-l10n, sound-theme-freedesktop")
set(CPACK_DEBIAN_SITE_PACKAGE_NAME kestrava-site)
set(CPACK_DEBIAN_SITE_DESCRIPTION "Trader's site that the Kestrava client follows
kestrava-site serves what the Kestrava client reads: the service description,
the SOAP service with the alerts of the day and 30 trading days of trades, and
the notice and version texts. Publishers add trades through it.

The package runs it as a systemd service on 127.0.0.1:8086, and has example
nginx sites that put TLS in front of it.")
set(CPACK_DEBIAN_SITE_PACKAGE_BREAKS "kestrava (<< ${KESTRAVA_DEB_SPLIT_VERSION})")
set(CPACK_DEBIAN_SITE_PACKAGE_REPLACES "kestrava (<< ${KESTRAVA_DEB_SPLIT_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME kestrava-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION "Kestrava client's service calls and text fetches on the command line
kestrava-cli makes exactly the calls and fetches that the Kestrava client makes
and prints one JSON line per outcome, for scripts and for checking a site. Its
publish command is how a trader adds a trade.")
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "kestrava (<< ${KESTRAVA_DEB_SPLIT_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "kestrava (<< ${KESTRAVA_DEB_SPLIT_VERSION})")
set(CPACK_GENERATOR DEB)
include(CPack)
