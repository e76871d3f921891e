// What the processor offers the vector paths (x86 only; elsewhere they are not built). Asked of
// CPUID itself rather than through __builtin_cpu_supports, whose feature table (__cpu_model)
// comes from the compiler's runtime library, and Zig's, which builds the macOS binaries, has none.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace extract {

#if defined(__x86_64__) || defined(__i386__)
struct CpuFeatures {
  bool ssse3 = false;
  bool avx2Fma = false;
};

inline CpuFeatures readCpuFeatures() {
  CpuFeatures features;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.ssse3 = (ecx & bit_SSSE3) != 0;
  if ((ecx & bit_FMA) == 0 || (ecx & bit_AVX) == 0 || (ecx & bit_OSXSAVE) == 0) return features;
  // The system saves the YMM registers on a switch (XCR0: SSE and AVX state).
  unsigned xcr0 = 0;
  unsigned xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 0x6u) != 0x6u) return features;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
  features.avx2Fma = (ebx & bit_AVX2) != 0;
  return features;
}

inline const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = readCpuFeatures();
  return features;
}

inline bool haveSsse3() { return cpuFeatures().ssse3; }

// AVX2 with FMA: the 8-lane paths sum squares with FMA, which all but a rare few AVX2 processors
// have.
inline bool haveAvx2Fma() { return cpuFeatures().avx2Fma; }
#endif

}  // namespace extract
