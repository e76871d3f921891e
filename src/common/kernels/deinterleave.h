// Splitting interleaved frames into one run of samples per channel: the inner loop of both
// engines. 3-byte samples go through a transpose of four channels at a time: eight frames a step
// with AVX2, four with SSSE3 (every x86-64 processor since 2006); elsewhere a plain loop does the
// same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/kernels/levels.h"

namespace extract {

// Frames of `channels` slots of `slotBytes` bytes each (channel 0 first). Each wanted channel
// c (out[c] not null) gets the `sampleBytes` bytes at `sampleOffset` of its slot, frame after
// frame, at out[c]: exactly frames * sampleBytes bytes are written there, nothing beyond.
struct SlotLayout {
  int channels;
  int slotBytes;
  int sampleOffset;
  int sampleBytes;
};

void deinterleave(const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out);

// deinterleave for 3-byte samples that also adds each wanted channel c's samples, read as signed
// 24-bit PCM, to totals[c] while they pass through registers, instead of a second pass over the
// runs. False, having done nothing, where the layout or the processor has no such path (AVX2
// with FMA).
bool deinterleaveTotaling(const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out,
                          SampleTotals* totals);

// The plain loop alone, as used where SSSE3 is missing (tests compare both paths).
void deinterleavePortable(const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out);

}  // namespace extract
