# Cross build for macOS with Zig's clang (`zig c++ -target <arch>-macos.<version>`), which brings
# its own libc++, macOS headers and libSystem stubs: libc++ is linked in and the binary links
# /usr/lib/libSystem.B.dylib alone. The version in the target is the deployment target (the
# binary's minos); Zig 0.11 has macOS headers from 11 on. EXTRACT_ZIG names the zig program
# (scripts/prebuild.js fetches it); EXTRACT_ZIG_TARGET comes from darwin-<arch>.cmake. Nothing
# built here can run on this host.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT EXTRACT_ZIG)
  message(FATAL_ERROR "EXTRACT_ZIG is not set: build through `npm run prebuild -- darwin-x64` (or darwin-arm64)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EXTRACT_ZIG)
set(CMAKE_C_COMPILER ${EXTRACT_ZIG} cc -target ${EXTRACT_ZIG_TARGET})
set(CMAKE_CXX_COMPILER ${EXTRACT_ZIG} c++ -target ${EXTRACT_ZIG_TARGET})
# Only an install rewrites install names, and these builds are never installed: a no-op, as
# CMake itself sets for a missing ranlib.
set(CMAKE_INSTALL_NAME_TOOL :)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
