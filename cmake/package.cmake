# The Debian package, made by CPack's DEB generator from the install rules (scripts/package
# builds it): binkeeper_<version>_<arch>.deb, installing under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME binkeeper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The binkeeper developers")
set(CPACK_PACKAGE_CONTACT "binkeeper maintainers <maintainers@users.noreply.c-seed-847031a5.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps the programs of deployed Go projects built with the installed Go")
set(CPACK_PACKAGE_DESCRIPTION
    "binkeeper watches Go projects deployed on a server: for each one the\n"
    "directory of its source tree, the program built there, the service that\n"
    "runs it and the user and group that own it. Run daily from a systemd\n"
    "timer, it compares the version of the installed Go toolchain with the one\n"
    "each program was built with and, where they differ, rebuilds the program\n"
    "with go build, gives it back to its owner and keeps the build output.\n"
    "The watched projects are kept in an SQLite file under /var/lib/binkeeper.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# Install with DESTDIR and the real prefix, so that the paths written into the systemd units
# while installing are the ones on the target machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A rebuild pass needs the go command, but the toolchain may come from elsewhere.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS golang-go)
# The examples read the state file with the sqlite3 shell.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS sqlite3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
