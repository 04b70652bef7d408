# `cpack -G DEB` in the build directory makes promaven_<version>-<release>_<arch>.deb of what
# `cmake --install` puts in place; the run-time libraries it needs become its dependencies.
# The maintainer is named once, here: it goes to the package's Maintainer field, the Debian
# changelog and the copyright file.
set(PROMAVEN_MAINTAINER "PROMAVEN developers <promaven@users.noreply.example.org>"
    CACHE STRING "Maintainer of the package: \"Name <address>\"")
set(PROMAVEN_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(PROMAVEN_DEB_VERSION "${PROJECT_VERSION}-${PROMAVEN_DEB_RELEASE}")

# The documents as a distribution ships them: the manual page and the Debian changelog
# compressed with gzip -9n (no name or time stamp inside, so the same input makes the same
# bytes), the copyright file in the machine-readable format.
set(pm_pkg ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian ${pm_pkg}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${pm_pkg}/copyright @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
function(pm_gzip in out)
  add_custom_command(OUTPUT ${out}
                     COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" gzip ${GZIP_PROGRAM} ${in} ${out}
                     DEPENDS ${in} VERBATIM)
endfunction()
pm_gzip(${PROJECT_SOURCE_DIR}/docs/promaven.1 ${pm_pkg}/promaven.1.gz)
pm_gzip(${pm_pkg}/changelog.Debian ${pm_pkg}/changelog.Debian.gz)
add_custom_target(promaven_documents ALL
                  DEPENDS ${pm_pkg}/promaven.1.gz ${pm_pkg}/changelog.Debian.gz)

install(FILES ${pm_pkg}/promaven.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/help-format.md
              ${PROJECT_SOURCE_DIR}/docs/record-file.md ${pm_pkg}/copyright
              ${pm_pkg}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME promaven)

set(CPACK_PACKAGE_NAME promaven)
set(CPACK_PACKAGE_VENDOR "The PROMAVEN developers")
set(CPACK_PACKAGE_CONTACT "${PROMAVEN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PROMAVEN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PROMAVEN_DEB_RELEASE})
set(CPACK_PACKAGE_INSTALL_DIRECTORY promaven)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at their first use (base/on_demand.h), so the program does not name them to the
# loader and dpkg-shlibdeps cannot find them: the PostgreSQL client, the label sheets'
# cairo and pango, the workbook libraries, the import's encoding detector and the screens'
# curses.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libpq5 (>= 14~~), libpangocairo-1.0-0 (>= 1.44), libxlsxwriter4 (>= 1.1.4), \
libzip4 (>= 1.7.3), libxml2 (>= 2.9.11), libuchardet0 (>= 0.0.7), libncursesw6 (>= 6), \
libtinfo6 (>= 6)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Full-screen terminal directory of promotional-product suppliers\n\
Browse the suppliers by product, class, vendor or line, add, change and delete\n\
records through one form, keep a page of notes per record and print one\n\
mailing label per vendor.")
include(CPack)
