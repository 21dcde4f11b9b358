# SPDX-License-Identifier: MIT
# The C++ libraries the core and its tests link: RE2 (torvane_re2), GoogleTest (GTest::gtest,
# GTest::gtest_main) and cpp-httplib (torvane_httplib).
#
# Debian builds its C++ libraries against libstdc++, whose std::string a build with libc++
# (-stdlib=libc++, as on macOS) cannot pass to them. Such a build compiles them itself, with
# its own compiler and library: GoogleTest from /usr/src/googletest (libgtest-dev), RE2 and
# cpp-httplib from their Debian source packages, unpacked under TORVANE_SOURCE_PACKAGES
# (scripts/test-portable fetches them with apt-get source). They come in before the project's
# warning and hardening options and as SYSTEM, so only the project's own code answers for
# those.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <version>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
int main() {}" TORVANE_WITH_LIBCXX)

set(TORVANE_SOURCE_PACKAGES "" CACHE PATH
    "Folder with RE2's and cpp-httplib's unpacked Debian source packages (re2/, httplib/), for a libc++ build")

if(NOT TORVANE_WITH_LIBCXX)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  add_library(torvane_re2 INTERFACE)
  target_link_libraries(torvane_re2 INTERFACE PkgConfig::RE2)
  return()
endif()

if(NOT EXISTS "${TORVANE_SOURCE_PACKAGES}/re2/CMakeLists.txt"
   OR NOT EXISTS "${TORVANE_SOURCE_PACKAGES}/httplib/httplib.h")
  message(FATAL_ERROR "A build with libc++ compiles RE2 and cpp-httplib itself: set "
                      "TORVANE_SOURCE_PACKAGES to a folder holding their Debian source packages "
                      "unpacked as re2/ and httplib/ (scripts/test-portable does this)")
endif()

set(RE2_BUILD_TESTING OFF CACHE BOOL "" FORCE)
add_subdirectory("${TORVANE_SOURCE_PACKAGES}/re2" "${CMAKE_BINARY_DIR}/third_party/re2"
                 EXCLUDE_FROM_ALL SYSTEM)
add_library(torvane_re2 INTERFACE)
target_link_libraries(torvane_re2 INTERFACE re2::re2)

if(TORVANE_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/third_party/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)

  # The single header, as the source package has it: nothing to link. Plain HTTP only, which
  # is all the tests' servers on 127.0.0.1 speak.
  add_library(torvane_httplib INTERFACE)
  target_include_directories(torvane_httplib SYSTEM INTERFACE "${TORVANE_SOURCE_PACKAGES}/httplib")
  target_link_libraries(torvane_httplib INTERFACE Threads::Threads)
endif()
