// What the processor offers the engine's inner loops, asked with CPUID
// directly: the compiler's own feature test drags in a table of every
// processor model, which costs the size-bound runtime more than a KiB.
#pragma once
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <stdint.h>

struct ProcessorFeatures {
  bool sse2;
  bool sse41;
  bool carryless;  // PCLMULQDQ
  bool avx2;       // with the system saving the wide registers
};

inline ProcessorFeatures AskProcessorFeatures() {
  ProcessorFeatures features = {false, false, false, false};
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
  features.sse2 = (d & bit_SSE2) != 0;
  features.sse41 = (c & bit_SSE4_1) != 0;
  features.carryless = (c & bit_PCLMUL) != 0;
  bool wideRegistersSaved = false;
  if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
    uint32_t low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    wideRegistersSaved = (low & 6) == 6;  // the system saves XMM and YMM state
  }
  if (wideRegistersSaved && __get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    features.avx2 = (b & bit_AVX2) != 0;
  }
  return features;
}
#endif
