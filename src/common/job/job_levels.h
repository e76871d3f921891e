// What the entries of both splits do with levels around their engine: make the meter the job
// asks for, leave out silent outputs at publishing, and report the levels in the result. In a
// split into cuts each cut has its own meter, and its outputs their own levels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/job/job.h"
#include "common/kernels/levels.h"
#include "common/os/files.h"

namespace extract {

// The meter of the job's `channels` (0-based) over a cut of `frames` frames, or none when the
// job measures nothing.
std::unique_ptr<LevelMeter> meterFor(const SplitJob& job, SampleCoding coding, const std::vector<int32_t>& channels,
                                     uint64_t frames);

// Each channel's levels (empty Levels without a meter). With skipSilent, marks the outputs of
// silent channels (outputs[i] is channels[i]'s; null for a scan) to be removed at commit.
std::vector<Levels> settleLevels(const SplitJob& job, const LevelMeter* meter, const std::vector<int32_t>& channels,
                                 OutputFile* outputs);

// Adds one cut's records to the result after commitOutputs: published outputs to `files`,
// removed ones to `skipped`; for a scan (outputs null) one record per channel without a path.
void addCutResult(JobResult& result, const std::string& cut, const std::vector<int32_t>& channels,
                  const OutputFile* outputs, std::vector<Levels> levels, uint64_t frames);

}  // namespace extract
