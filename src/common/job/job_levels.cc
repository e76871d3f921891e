/*
 * Carries one cut's levels from request to report: the meter is made before the copy feeds it,
 * settled between copy and commit, and its levels moved into the result's records afterwards.
 * Channels, levels and outputs run in parallel, matched by index.
 */
#include "common/job/job_levels.h"

#include <utility>

namespace extract {

std::unique_ptr<LevelMeter> meterFor(const SplitJob& job, SampleCoding coding, const std::vector<int32_t>& channels,
                                     uint64_t frames) {
  if (!job.measureLevels && !job.scan) return nullptr;
  return std::make_unique<LevelMeter>(coding, channels, job.threads, frames, job.envelopePoints);
}

std::vector<Levels> settleLevels(const SplitJob& job, const LevelMeter* meter, const std::vector<int32_t>& channels,
                                 OutputFile* outputs) {
  std::vector<Levels> levels(channels.size());
  // Still one empty Levels per channel, because addCutResult indexes the vector for each of them.
  if (!meter) return levels;
  for (size_t i = 0; i < channels.size(); ++i) {
    levels[i] = meter->levels(channels[i], job.silenceDb);
    // Only a mark: the file goes at commit, so this must run before commitOutputs.
    if (job.skipSilent && levels[i].silent && outputs) outputs[i].discardAtCommit();
  }
  return levels;
}

void addCutResult(JobResult& result, const std::string& cut, const std::vector<int32_t>& channels,
                  const OutputFile* outputs, std::vector<Levels> levels, uint64_t frames) {
  for (size_t i = 0; i < channels.size(); ++i) {
    OutputRecord record;
    // Channel index 0 is reported as 1.
    record.channel = channels[i] + 1;
    record.cut = cut;
    record.frames = frames;
    record.levels = std::move(levels[i]);
    if (outputs) {
      record.path = outputs[i].path();
      record.bytes = outputs[i].bytesWritten();
      record.xxh64 = outputs[i].digest();
      (outputs[i].discardsAtCommit() ? result.skipped : result.files).push_back(std::move(record));
    } else {
      result.files.push_back(std::move(record));
    }
  }
}

}  // namespace extract
