/*
 * Each check here throws Error on the first value that cannot work and otherwise returns without
 * changing anything. checkJobShape goes through the whole job, counts and ranges first and the
 * planned outputs last, so that the channel count is already known to be in bounds when the
 * selected channels are worked out. The other public checks take their own numbers, and can be
 * called apart from it.
 */
#include "common/job/checks.h"

#include <string>

#include "common/error.h"
#include "common/job/cuts.h"
#include "common/wave_form.h"

namespace extract {

namespace {

// Only an end below the start is refused. Equal ends pass as an empty range, which framesToRead
// later drops.
void checkFrameRange(uint64_t startFrame, uint64_t endFrame, const std::string& what) {
  if (endFrame < startFrame) {
    throw Error(what + " ends at frame " + std::to_string(endFrame) + ", before its start at frame " +
                std::to_string(startFrame));
  }
}

}  // namespace

void checkJobShape(const SplitJob& job, int64_t fileCount) {
  if (job.channels < 1 || job.channels > kMaxChannels) {
    throw Error("session_ch must be from 1 to " + std::to_string(kMaxChannels) + ", got " +
                std::to_string(job.channels));
  }
  if (job.threads < 1 || job.threads > kMaxThreads) {
    throw Error("threads must be from 1 to " + std::to_string(kMaxThreads) + ", got " + std::to_string(job.threads));
  }
  if (job.sampleRate <= 0) {
    throw Error("sample_rate must be above 0, got " + std::to_string(job.sampleRate));
  }
  checkFrameRange(job.startFrame, job.endFrame, "The range");
  if (job.cuts.size() > kMaxCuts) {
    throw Error("The split has " + std::to_string(job.cuts.size()) + " cuts; at most " + std::to_string(kMaxCuts) +
                " are supported");
  }
  for (const JobCut& cut : job.cuts) {
    checkFrameRange(cut.startFrame, cut.endFrame, "The cut " + cut.name);
    // A cut's outputs go where the Promise API planned them; it has no default names of its own.
    if (!job.scan && cut.planned.empty()) throw Error("The cut " + cut.name + " has no planned outputs");
  }
  if (fileCount > kMaxInputFiles) {
    throw Error("session_files lists " + std::to_string(fileCount) + " files; at most " +
                std::to_string(kMaxInputFiles) + " are supported");
  }
  checkPlannedOutputs(job, job.planned);
  for (const JobCut& cut : job.cuts) checkPlannedOutputs(job, cut.planned);
}

void checkSampleRate(int32_t sampleRate, uint64_t sampleBytes) {
  // The cast would turn a negative rate into a huge one; checkJobShape refuses rates of 0 and
  // below.
  const std::string problem = byteRateProblem(static_cast<uint64_t>(sampleRate), sampleBytes);
  if (!problem.empty()) throw Error("sample_rate " + std::to_string(sampleRate) + " is too high: " + problem);
}

void checkPlannedOutputs(const SplitJob& job, const std::vector<PlannedOutput>& planned) {
  if (planned.empty()) return;
  const std::vector<int32_t> selected = selectedChannels(job);
  bool same = selected.size() == planned.size();
  // Planned channels count from 1, selected ones from 0: selected channels 0 and 2 need planned
  // channels 1 and 3. Comparing the sizes first keeps planned[i] in bounds.
  for (size_t i = 0; i < selected.size() && same; ++i) same = planned[i].channel == selected[i] + 1;
  if (!same) {
    throw Error("The planned outputs must be the selected channels in channel order");
  }
}

void checkSecondsRange(int32_t start, int32_t end) {
  if (start < 0) throw Error("time_limit start must not be negative, got " + std::to_string(start));
  if (end < start) {
    throw Error("time_limit end must not be before its start, got [" + std::to_string(start) + "," +
                std::to_string(end) + "]");
  }
}

void checkWavFits(uint64_t dataBytes, uint64_t headerBytes, uint64_t trailerBytes) {
  constexpr uint64_t kFileMax = 0x7FFFFFFFFFFFFFFFull;  // the largest file offset
  const uint64_t fixed = headerBytes + kDs64ChunkBytes + trailerBytes;
  // Compared by subtraction because a sum could wrap: with fixed at 100, a dataBytes of UINT64_MAX
  // would add up to 99 and pass. Testing fixed first keeps the subtraction from going below zero.
  if (fixed > kFileMax || dataBytes > kFileMax - fixed) {
    throw Error("The time range needs " + std::to_string(dataBytes) +
                " bytes of audio per channel, more than a file can hold");
  }
}

}  // namespace extract
