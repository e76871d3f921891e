// Refusals shared by both splits: anything that cannot work is refused before a file is touched.
#pragma once

#include <cstdint>

#include "common/job.h"

namespace extract {

// Channel count, worker count, sample rate, a frame range that does not end before its start,
// and the number of input files.
void checkJobShape(const SplitJob& job, int64_t fileCount);

// A range in whole seconds, as the raw functions take it.
void checkSecondsRange(int32_t start, int32_t end);

// A WAV file's RIFF size field is 32 bits: everything after its first 8 bytes must fit.
// headerBytes counts the whole header including "RIFF" and its size; trailerBytes what follows
// the audio (pad byte, markers).
void checkRiffFits(uint64_t dataBytes, uint64_t headerBytes, uint64_t trailerBytes);

}  // namespace extract
