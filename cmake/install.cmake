# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
# the three programs, their manual pages (qvplay286(1) is qvplay(1),
# cmake/install_man_pages.cmake), the demo songs and the notes.
include(GNUInstallDirs)

install(TARGETS qvplay qvplay286 qvtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(CODE "
  set(QV_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(QV_VERSION \"${PROJECT_VERSION}\")
  set(QV_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(QV_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(QV_MANDIR \"${CMAKE_INSTALL_MANDIR}\")")
install(SCRIPT cmake/install_man_pages.cmake)

install(FILES ${CMAKE_BINARY_DIR}/demo/quavelle-demo.mod ${CMAKE_BINARY_DIR}/demo/quavelle-demo.s3m
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quavelle)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/key-scripts.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quavelle)
set(CPACK_PACKAGE_VENDOR "Quavelle")
set(CPACK_PACKAGE_CONTACT "Quavelle maintainers <maintainers@quavelle.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tracker module player (MOD, S3M) for the terminal")
set(CPACK_PACKAGE_DESCRIPTION "Quavelle plays MOD and S3M modules: a real-mode DOS program at \
heart, mixing every channel into 8-bit sound for a Tandy DAC on an emulated PC of its \
own, driven from a full-screen text display in the terminal. qvtool renders, inspects, \
dumps and rips modules without a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed into the package's tree through DESTDIR, so that the manual pages are
# written for /usr and not for the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# dpkg-shlibdeps names the libraries the programs link (SDL2, ncursesw and the C++
# runtime) with the versions they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
