// Refusals shared by both splits: anything that cannot work is refused before a file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/job/job.h"

namespace extract {

// Channel count, worker count, sample rate, frame ranges (the job's and its cuts') that do not
// end before their start, the number of cuts and of input files, and the planned outputs.
void checkJobShape(const SplitJob& job, int64_t fileCount);

// The job's sample rate for outputs of samples of `sampleBytes` bytes: one whose byte rate their
// header cannot hold is refused ("sample_rate 1431655766 is too high: the WAV header ...").
void checkSampleRate(int32_t sampleRate, uint64_t sampleBytes);

// Planned outputs, when there are any, are the selected channels in channel order.
void checkPlannedOutputs(const SplitJob& job, const std::vector<PlannedOutput>& planned);

// A range in whole seconds, as the raw functions take it.
void checkSecondsRange(int32_t start, int32_t end);

// a * b, or UINT64_MAX when that does not fit in 64 bits: a size so large is then refused by
// checkWavFits instead of wrapping round to a small one.
inline uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// An output past 4 GiB is written as RF64, whose sizes are 64 bits; what no file can hold (more
// than 2^63 - 1 bytes) is refused. headerBytes counts the whole header; trailerBytes what follows
// the audio (pad byte, markers).
void checkWavFits(uint64_t dataBytes, uint64_t headerBytes, uint64_t trailerBytes);

}  // namespace extract
