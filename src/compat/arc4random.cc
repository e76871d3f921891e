// Prebuilt Linux binaries only. The static libstdc++ carries std::random_device, which calls
// arc4random, new in glibc 2.36; the addon never uses it, but the reference alone would raise the
// glibc the binary needs from 2.34 to 2.36. This private definition answers it with getentropy
// (glibc 2.25).
#include <sys/random.h>

#include <cstdint>

extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t bits = 0;
  if (getentropy(&bits, sizeof bits) != 0) __builtin_trap();  // no random source at all
  return bits;
}
