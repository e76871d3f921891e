# Cross build for macOS arm64 with Zig; deployment target macOS 11.0 (the first on Apple silicon).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(EXTRACT_ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
