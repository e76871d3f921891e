# Loaded after CMake's Darwin rules (CMAKE_USER_MAKE_RULES_OVERRIDE of zig-macos.cmake). Zig's
# linker knows no -bundle: a module is linked as a dylib, which Node's dlopen loads the same way.
# Archives come from Zig's ar and ranlib, since the host's GNU ar writes no Mach-O symbol index.
# It takes no -v either, which Apple's rules pass to the linker to learn its search paths.
foreach(lang C CXX)
  set(CMAKE_${lang}_VERBOSE_FLAG "-v")
  set(CMAKE_SHARED_MODULE_CREATE_${lang}_FLAGS "-shared")
  set(CMAKE_${lang}_ARCHIVE_CREATE "\"${EXTRACT_ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "\"${EXTRACT_ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "\"${EXTRACT_ZIG}\" ranlib <TARGET>")
endforeach()
