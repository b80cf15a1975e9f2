# Run at install time (install(SCRIPT)): the manual pages name the installed demo songs
# and notes, so they are written for the prefix the install really uses (cmake --install
# --prefix, CPack's /usr), then compressed as Debian keeps manual pages. QV_SOURCE_DIR,
# QV_VERSION and the GNU directory names are set by the caller.
set(PROJECT_VERSION ${QV_VERSION})
set(QV_DEMO_INSTALL_DIR ${CMAKE_INSTALL_PREFIX}/${QV_DATADIR}/quavelle)
set(QV_DOC_INSTALL_DIR ${CMAKE_INSTALL_PREFIX}/${QV_DOCDIR})
# A fresh work directory of its own, so that installs may run at once and an install
# as root leaves nothing of root's in the build tree.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE QV_MAN_WORK_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE mktemp_result)
if(NOT mktemp_result EQUAL 0)
  message(FATAL_ERROR "cannot make a work directory for the manual pages")
endif()
foreach(page qvplay qvtool)
  configure_file(${QV_SOURCE_DIR}/docs/man/${page}.1.in ${QV_MAN_WORK_DIR}/${page}.1 @ONLY)
  execute_process(COMMAND gzip -9 -n -f ${page}.1 WORKING_DIRECTORY ${QV_MAN_WORK_DIR}
                  RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "cannot compress the manual page ${page}.1")
  endif()
endforeach()
file(CREATE_LINK qvplay.1.gz ${QV_MAN_WORK_DIR}/qvplay286.1.gz SYMBOLIC)
file(INSTALL ${QV_MAN_WORK_DIR}/qvplay.1.gz ${QV_MAN_WORK_DIR}/qvtool.1.gz ${QV_MAN_WORK_DIR}/qvplay286.1.gz
     DESTINATION ${CMAKE_INSTALL_PREFIX}/${QV_MANDIR}/man1)
file(REMOVE_RECURSE ${QV_MAN_WORK_DIR})
