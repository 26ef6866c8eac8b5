# Debian's hardening flags, for every Linux build: position-independent
# programs (placed at a random address at each start), the relocation tables
# made read-only once every symbol is bound at start (full RELRO with
# immediate binding), the stack protector, and the checked forms of the C
# library's string and memory functions.
# -fPIE rather than CMake's -fPIC for the libraries: they only ever go into
# programs, and calls within a program need no indirection.
add_compile_options(-fPIE -fstack-protector-strong -Wformat -Werror=format-security)
# The checked functions need the optimizer; an unoptimized build would only warn.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
