// What the processor offers the vector paths (x86 only; elsewhere they are not built).
#pragma once

namespace extract {

#if defined(__x86_64__) || defined(__i386__)
// AVX2 with FMA: the 8-lane paths sum squares with FMA, which all but a rare few AVX2 processors
// have.
inline bool haveAvx2Fma() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}
#endif

}  // namespace extract
