# Makes the Debian package of the build at BUILD_DIR in the empty folder
# STAGE and checks its content and its dependencies: the statically linked
# release build depends on no other package. Run by CTest:
# cmake -P check-deb.cmake.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${STAGE}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
file(GLOB package ${STAGE}/*.deb)
if(failed OR NOT package)
  message(FATAL_ERROR "cpack -G DEB failed:\n${output}")
endif()

execute_process(COMMAND dpkg-deb --field ${package} Depends OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT depends STREQUAL "")
  message(FATAL_ERROR "Depends: ${depends}")
endif()

execute_process(COMMAND dpkg-deb --contents ${package} OUTPUT_VARIABLE contents)
foreach(file ./usr/bin/quorvalin-wait ./usr/bin/quorvalin-devserver
             ./usr/share/man/man1/quorvalin-wait.1 ./usr/share/man/man1/quorvalin-devserver.1
             ./usr/share/doc/quorvalin-wait/README.md ./usr/share/doc/quorvalin-wait/LICENSE
             ./usr/libexec/quorvalin-wait/consumer-loop.sh ./usr/libexec/quorvalin-wait/once-handler.sh
             ./usr/share/doc/quorvalin-wait/examples/quorvalin-consumer@.service)
  string(FIND "${contents}" " ${file}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${file} is missing from the package:\n${contents}")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE})
