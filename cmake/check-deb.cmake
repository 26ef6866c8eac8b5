# Makes the Debian package of the release build at BUILD_DIR in the empty
# folder STAGE and checks it: its content, its fields (the programs need the
# C library alone), the hardening of the programs it carries, and that
# lintian finds nothing to say about it. Run by CTest: cmake -P check-deb.cmake.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${STAGE}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
file(GLOB package ${STAGE}/*.deb)
if(failed OR NOT package)
  message(FATAL_ERROR "cpack -G DEB failed:\n${output}")
endif()

function(expect_field field pattern)
  execute_process(COMMAND dpkg-deb --field ${package} ${field} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${field}: \"${value}\" does not match ${pattern}")
  endif()
endfunction()
# dpkg-shlibdeps finds the C library and nothing else.
expect_field(Depends "^libc6 \\(>= 2\\.[0-9]+\\)$")
expect_field(Suggests "^jq$")

execute_process(COMMAND dpkg-deb --contents ${package} OUTPUT_VARIABLE contents)
foreach(file ./usr/bin/quorvalin-wait ./usr/bin/quorvalin-devserver
             ./usr/share/man/man1/quorvalin-wait.1.gz ./usr/share/man/man1/quorvalin-devserver.1.gz
             ./usr/share/doc/quorvalin-wait/README.md ./usr/share/doc/quorvalin-wait/LICENSE
             ./usr/share/doc/quorvalin-wait/copyright ./usr/share/doc/quorvalin-wait/changelog.gz
             ./usr/libexec/quorvalin-wait/consumer-loop.sh ./usr/libexec/quorvalin-wait/once-handler.sh
             ./usr/share/doc/quorvalin-wait/examples/quorvalin-consumer@.service)
  string(FIND "${contents}" " ${file}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${file} is missing from the package:\n${contents}")
  endif()
endforeach()

# Each program: position-independent, relocations read-only after start with
# every symbol bound then, and no shared library but the C library's (the
# dynamic loader is named too: the C++ runtime's thread-local variables are
# reached through its __tls_get_addr).
execute_process(COMMAND dpkg-deb -x ${package} ${STAGE}/root)
foreach(program quorvalin-wait quorvalin-devserver)
  set(file ${STAGE}/root/usr/bin/${program})
  execute_process(COMMAND readelf -hdlW ${file} OUTPUT_VARIABLE elf)
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
  list(SORT needed)
  set(expected "Shared library: [ld-linux-x86-64.so.2]" "Shared library: [libc.so.6]" "Shared library: [libm.so.6]")
  if(NOT needed STREQUAL expected)
    message(FATAL_ERROR "${program} needs ${needed}")
  endif()
  foreach(mark "Type: +DYN \\(Position-Independent Executable file\\)" "GNU_RELRO" "\\(FLAGS\\) +BIND_NOW"
               "Flags: NOW PIE")
    if(NOT elf MATCHES "${mark}")
      message(FATAL_ERROR "${program}: no ${mark} in readelf's report")
    endif()
  endforeach()
endforeach()

# Not one error or warning (lintian's default report shows nothing else).
# Its notes go to stderr: as root, that it had better not run as root.
execute_process(COMMAND lintian --fail-on error,warning ${package}
                OUTPUT_VARIABLE report ERROR_VARIABLE notes RESULT_VARIABLE failed)
if(failed OR NOT report STREQUAL "")
  message(FATAL_ERROR "lintian:\n${report}${notes}")
endif()
file(REMOVE_RECURSE ${STAGE})
