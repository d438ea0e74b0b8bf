# The Debian package of the program and its CSV tool (make package, cpack -G DEB).
# Its dependencies are found by dpkg-shlibdeps (dpkg-dev) from the installed binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tranzyst)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mouse-driven catalogue of bipolar transistors for the terminal")
set(CPACK_PACKAGE_DESCRIPTION "tranzyst keeps a catalogue of bipolar transistors (symbol, type, \
voltage, current, power, cut-off frequency, package, price, company and a mark) in ./tranzyst.dat \
and shows it as an 80x25 table driven by the mouse. tranzyst-csv converts a catalogue to CSV \
and back.")
set(CPACK_PACKAGE_CONTACT "tranzyst developers <tranzyst@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tranzyst developers <tranzyst@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
