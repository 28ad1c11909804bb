# `cpack -G DEB` in a build folder makes a Debian package of everything `cmake --install` lays out.
set(CPACK_PACKAGE_NAME kestrava)
set(CPACK_PACKAGE_VENDOR "Kestrava")
set(CPACK_PACKAGE_CONTACT "Kestrava developers <dev@kestrava.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client that follows a trader's live operations")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrava polls the trader's site for intraday alerts every five seconds, lists each with a sound, \
announces them in the tray, loads the trade history into a sortable colour-coded table and shows the \
site's risk notice with an update check. Includes kestrava-cli and the kestrava-site reference host.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, sound-theme-freedesktop")
set(CPACK_GENERATOR DEB)
include(CPack)
