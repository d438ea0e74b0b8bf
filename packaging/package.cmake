# The documents that go with the programs, and the Debian package (make package, cpack -G DEB).
# The package's dependencies are found by dpkg-shlibdeps (dpkg-dev) from the installed
# binaries; tools/package.sh builds it with Debian's hardening flags (dpkg-buildflags).
# One contact for the package's maintainer field and the copyright file.
set(TRANZYST_CONTACT "tranzyst developers <tranzyst-devel@tranzyst.pl>")

# The changelog's newest entry must be the version being built.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tranzyst \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_head}\"; its newest entry "
                      "must be version ${PROJECT_VERSION}")
endif()

# /usr/share/doc/tranzyst: the copyright (machine-readable), the changelog and the user's
# README (packaging/README: what the program does, how to use it, the keys; the developers'
# README.md with its build notes and benchmark tables stays in the sources), both gzipped
# as Debian policy wants documents (-n9: no name or time stamp, the same bytes every build),
# and the example catalogue as CSV and as a catalogue.
set(doc_build ${PROJECT_BINARY_DIR}/doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${doc_build}/copyright @ONLY)
foreach(document changelog README)
  add_custom_command(OUTPUT ${doc_build}/${document}.gz
                     COMMAND gzip -n9 -c ${CMAKE_CURRENT_LIST_DIR}/${document} > ${doc_build}/${document}.gz
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${document} VERBATIM)
endforeach()
add_custom_command(OUTPUT ${doc_build}/tranzyst.dat
                   COMMAND ${CMAKE_COMMAND} -E rm -f ${doc_build}/tranzyst.dat
                   COMMAND tranzyst_csv import --force ${PROJECT_SOURCE_DIR}/examples/tranzystory.csv
                           ${doc_build}/tranzyst.dat
                   DEPENDS tranzyst_csv ${PROJECT_SOURCE_DIR}/examples/tranzystory.csv VERBATIM)
add_custom_target(tranzyst_docs ALL DEPENDS ${doc_build}/changelog.gz ${doc_build}/README.gz
                  ${doc_build}/tranzyst.dat)
install(FILES ${doc_build}/copyright ${doc_build}/changelog.gz ${doc_build}/README.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/tranzystory.csv ${doc_build}/tranzyst.dat
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tranzyst)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TRANZYST_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRANZYST_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mouse-driven catalogue of bipolar transistors for the terminal")
# The long description under the summary: lines of at most 79 columns, as cpack indents
# them by one space.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tranzyst keeps a catalogue of bipolar transistors (symbol, type, voltage,
current, power, cut-off frequency, package, price, company and a mark) in a
file of fixed-size records and shows it as an 80x25 table driven by the mouse.
One click sorts the whole file by a column, searches a column, adds a record,
edits a field in place, toggles a mark or deletes a record; every change is
made all or nothing with a rollback journal. Its texts are Polish.
.
tranzyst-csv converts a catalogue to CSV and back.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gpm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
