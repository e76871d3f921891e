# Cross build for macOS x64 with Zig; deployment target macOS 11.0 (Zig 0.11's oldest).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EXTRACT_ZIG_TARGET x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
