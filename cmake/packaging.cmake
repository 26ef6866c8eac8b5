# Installation and packages.
#
#   cmake --install build/release --prefix ~/.local
#     bin/quorvalin-wait, bin/quorvalin-devserver, share/man/man1/*.1.gz,
#     share/doc/quorvalin-wait/{README.md,LICENSE,copyright,changelog.gz,
#     examples/quorvalin-consumer@.service} and the scripts that service runs,
#     libexec/quorvalin-wait/{consumer-loop.sh,once-handler.sh}
#   cd build/release && cpack -G DEB
#     the same under /usr as a Debian package; its Depends come from
#     dpkg-shlibdeps, so they list exactly the shared libraries the programs
#     load (the C library alone for the release build)
#   cpack -G ZIP, in a Windows build
#     the two .exe files with README.md and LICENSE at the top of the archive

if(WIN32)
  set(QW_INSTALL_BINDIR .)
  set(QW_INSTALL_DOCDIR .)
else()
  # GNUInstallDirs would name the folder after the CMake project, quorvalin_wait.
  set(CMAKE_INSTALL_DOCDIR share/doc/quorvalin-wait CACHE PATH "Documentation folder")
  include(GNUInstallDirs)
  set(QW_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(QW_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  # Manual pages and the changelog are installed compressed.
  find_program(QW_GZIP gzip REQUIRED)
endif()

install(TARGETS quorvalin-wait quorvalin-devserver RUNTIME DESTINATION ${QW_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${QW_INSTALL_DOCDIR})
if(NOT WIN32)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/consumer-loop.sh ${PROJECT_SOURCE_DIR}/examples/once-handler.sh
          DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorvalin-wait)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/quorvalin-consumer@.service DESTINATION ${QW_INSTALL_DOCDIR}/examples)
  # What Debian asks of every package's documentation: the licences of the
  # programs and of what is linked into them (machine-readable), and the
  # changelog, compressed (gzip -n: the same bytes at every build).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${QW_INSTALL_DOCDIR})
  set(qw_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${qw_changelog}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                     COMMAND ${QW_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${qw_changelog}
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
                     COMMENT "Compressing the changelog")
  add_custom_target(qw_changelog ALL DEPENDS ${qw_changelog})
  install(FILES ${qw_changelog} DESTINATION ${QW_INSTALL_DOCDIR})
endif()

set(QW_PACKAGE_MAINTAINER "quorvalin-wait maintainers <maintainers@quorvalin-wait.invalid>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME quorvalin-wait)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wait for the next batch of events on a quorvalin subscription")
# Lines of at most 80 characters, as the control file's description asks.
set(CPACK_PACKAGE_DESCRIPTION [[
quorvalin-wait makes one HTTP(S) call of the tool receive on a quorvalin
server, waits as long as the server holds it, and reports the batch as one
JSON document with an exit status.
quorvalin-devserver is a local server of subscriptions for developing and
testing consumers.]])
set(CPACK_PACKAGE_CONTACT ${QW_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quorvalin-wait-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QW_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The consumer loop reads the batch documents with jq.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS jq)
endif()

include(CPack)

if(QW_TESTS AND NOT WIN32)
  add_test(NAME install.layout
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSTAGE=${CMAKE_BINARY_DIR}/install-test
                   -P ${PROJECT_SOURCE_DIR}/cmake/check-install.cmake)
  set_tests_properties(install.layout PROPERTIES LABELS install)
  # The package of the release build: its programs need the C library alone.
  if(QW_STATIC_LIBRARIES AND QW_STATIC_CXX_RUNTIME AND NOT QW_SANITIZE)
    add_test(NAME install.deb
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSTAGE=${CMAKE_BINARY_DIR}/deb-test
                     -P ${PROJECT_SOURCE_DIR}/cmake/check-deb.cmake)
    # Labelled e2e as well: the checks run against the release build select that label.
    set_tests_properties(install.deb PROPERTIES LABELS "install;e2e")
  endif()
endif()
