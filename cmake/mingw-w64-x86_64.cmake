# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers, the
# posix-thread flavour (std::thread and std::mutex need it). The libraries come
# from the prefix scripts/windows/build-deps.sh builds, given as QW_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${QW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${QW_MINGW_TRIPLE}-windres)

set(QW_WINDOWS_DEPS "$ENV{QW_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built OpenSSL and ICU")
set(CMAKE_FIND_ROOT_PATH /usr/${QW_MINGW_TRIPLE} ${QW_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)
