# `make deb`: a Debian package of everything `cmake --install` puts in place, below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wanderkiste)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Wanderkiste maintainers <maintainers@wanderkiste.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "move Claude Code sessions to another computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Wanderkiste moves the sessions of the Claude desktop app's Code tab from one\n\
computer to another: it packs chosen sessions (index entries, transcripts,\n\
project memory, file history, project folders) into one ZIP file and imports\n\
such a file on the target machine, mapping the source machine's paths to local\n\
ones. The user interface is German. wanderkiste-cli does the same from the\n\
command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies come from the binaries themselves (dpkg-shlibdeps). The one run-time
# need no binary names is Qt's German translation catalogue, loaded from Qt's translations folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# Without git a Git project folder is packed as a plain folder walk, ignored files included.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git")
include(CPack)
