// Session splitting: interleaved 32-bit slots in fixed blocks, one 24-bit mono WAV per channel.
#pragma once

#include <cstdint>

#include "common/job/job.h"

namespace extract {

constexpr uint64_t kSessionSampleBytes = 3;  // of every output sample: 24 bits

// Splits the job's session files; throws Error (or Cancelled) and then leaves no output behind.
JobResult runSessionJob(const SplitJob& job, const JobControl& control = {});

}  // namespace extract
