# `cpack -G DEB` in the build directory makes promaven_<version>_<arch>.deb of what
# `cmake --install` puts in place; the run-time libraries it needs become its dependencies.
set(CPACK_PACKAGE_NAME promaven)
set(CPACK_PACKAGE_VENDOR "PROMAVEN")
set(CPACK_PACKAGE_CONTACT "PROMAVEN maintainers <promaven@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY promaven)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Full-screen terminal directory of promotional-product suppliers\n\
Browse the suppliers by product, class, vendor or line, add, change and delete\n\
records through one form, keep a page of notes per record and print one\n\
mailing label per vendor.")
include(CPack)
