# The Windows build (cmake/mingw-w64-x86_64.cmake): OpenSSL and ICU come from
# the prefix scripts/windows/build-deps.sh cross-builds, Boost's headers and
# GoogleTest's sources from the host's Debian packages, and the programs are
# linked to import nothing but system DLLs.
if(NOT QW_WINDOWS_DEPS OR NOT EXISTS "${QW_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "QW_WINDOWS_DEPS must name a prefix made by scripts/windows/build-deps.sh")
endif()
# The prefix holds static libraries only, and the programs must import
# nothing but system DLLs: the "windows" preset sets both options.
if(NOT QW_STATIC_LIBRARIES OR NOT QW_STATIC_CXX_RUNTIME)
  message(FATAL_ERROR "the Windows build needs QW_STATIC_LIBRARIES and QW_STATIC_CXX_RUNTIME (cmake --preset windows)")
endif()

# Windows 10 and later; wide-character Win32 functions by default.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00
                        # ICU is a static library here: no dllimport on its declarations.
                        U_STATIC_IMPLEMENTATION)
# winpthread, which the posix-thread compilers' C++ runtime uses, goes into
# the programs as well.
add_link_options(-static)

# Boost is header-only and the same for every target, but the host's include
# directory must not be searched as a whole: a directory holding only Boost
# stands in for it, and a redirect makes find_package(Boost) take it.
file(STRINGS /usr/include/boost/version.hpp qw_boost_version REGEX "define BOOST_LIB_VERSION")
string(REGEX MATCH "([0-9]+)_([0-9]+)" qw_boost_version "${qw_boost_version}")
set(qw_boost_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.0")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/boost-include)
file(CREATE_LINK /usr/include/boost ${CMAKE_BINARY_DIR}/boost-include/boost SYMBOLIC)
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/boost-config.cmake "
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${CMAKE_BINARY_DIR}/boost-include\")
endif()
")
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/boost-config-version.cmake
  VERSION ${qw_boost_version} COMPATIBILITY ExactVersion ARCH_INDEPENDENT)

# The cross-built OpenSSL and ICU. ICU's data items are taken from the data
# file ICU ships (see src/text), so its data library is not needed.
set(OPENSSL_ROOT_DIR ${QW_WINDOWS_DEPS})
set(ICU_ROOT ${QW_WINDOWS_DEPS})
find_library(ICU_UC_LIBRARY_RELEASE NAMES sicuuc icuuc PATHS ${QW_WINDOWS_DEPS}/lib NO_DEFAULT_PATH)
set(QW_ICU_COMPONENTS uc)
file(GLOB QW_ICU_DATA_FILE ${QW_WINDOWS_DEPS}/share/icu/icudt*l.dat)

# GoogleTest built from Debian's sources with this toolchain; the redirect
# lets find_package(GTest) take these targets.
if(QW_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake "# GTest:: targets come from /usr/src/googletest\n")
  file(STRINGS /usr/src/googletest/CMakeLists.txt qw_gtest_version REGEX "GOOGLETEST_VERSION [0-9.]+")
  string(REGEX MATCH "[0-9.]+[0-9]" qw_gtest_version "${qw_gtest_version}")
  write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
    VERSION ${qw_gtest_version} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endif()
