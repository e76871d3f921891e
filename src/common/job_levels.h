// What the entries of both splits do with levels around their engine: make the meter the job
// asks for, leave out silent outputs at publishing, and report the levels in the result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/job.h"
#include "common/levels.h"

namespace extract {

// The meter of the job's `channels` (0-based), or none when the job measures nothing.
std::unique_ptr<LevelMeter> meterFor(const SplitJob& job, SampleCoding coding, const std::vector<int32_t>& channels);

// Each channel's levels (empty Levels without a meter). With skipSilent, marks the outputs of
// silent channels (outputs[i] is channels[i]'s) to be removed at commit.
std::vector<Levels> settleLevels(const SplitJob& job, const LevelMeter* meter, const std::vector<int32_t>& channels,
                                 std::vector<OutputFile>& outputs);

// The result after commitOutputs: published outputs in `files`, removed ones in `skipped`; for a
// scan (no outputs) one record per channel without a path.
JobResult jobResult(const std::vector<int32_t>& channels, const std::vector<OutputFile>& outputs,
                    std::vector<Levels> levels, uint64_t frames);

}  // namespace extract
