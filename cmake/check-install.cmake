# Installs the build at BUILD_DIR into the empty folder STAGE and checks that
# exactly the listed files arrive. Run by CTest: cmake -P check-install.cmake.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE} OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE installed RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
set(expected
  bin/quorvalin-devserver
  bin/quorvalin-wait
  libexec/quorvalin-wait/consumer-loop.sh
  libexec/quorvalin-wait/once-handler.sh
  share/doc/quorvalin-wait/LICENSE
  share/doc/quorvalin-wait/README.md
  share/doc/quorvalin-wait/changelog.gz
  share/doc/quorvalin-wait/copyright
  share/doc/quorvalin-wait/examples/quorvalin-consumer@.service
  share/man/man1/quorvalin-devserver.1.gz
  share/man/man1/quorvalin-wait.1.gz)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()
foreach(program bin/quorvalin-wait bin/quorvalin-devserver libexec/quorvalin-wait/consumer-loop.sh
                libexec/quorvalin-wait/once-handler.sh)
  execute_process(COMMAND test -x ${STAGE}/${program} RESULT_VARIABLE not_executable)
  if(not_executable)
    message(FATAL_ERROR "${program} is not executable")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE})
