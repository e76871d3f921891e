/*
 * Works out which input frames a list of cuts needs, and hands the frames of each block to the
 * cuts that hold them, for measuring and for writing. Ranges are half-open and count input frames;
 * a block is clipped to a cut by taking the later start and the earlier end, and an empty result
 * is skipped. Splitting and measuring go piece by piece, in one pass where a single meter allows
 * it and in two steps otherwise. The last functions give the job's cuts, paths and channels in the
 * one form the rest works from.
 */
#include "common/job/cuts.h"

#include <algorithm>

namespace extract {

std::vector<FrameRange> framesToRead(const std::vector<CutTarget>& cuts) {
  std::vector<FrameRange> ranges;
  for (const CutTarget& cut : cuts) {
    if (cut.endFrame > cut.startFrame) ranges.push_back({cut.startFrame, cut.endFrame});
  }
  std::sort(ranges.begin(), ranges.end(), [](const FrameRange& a, const FrameRange& b) { return a.start < b.start; });
  std::vector<FrameRange> merged;
  for (const FrameRange& range : ranges) {
    // Sorted by start, a range can only meet the last merged one. Cuts [0, 100), [50, 80) and
    // [100, 200) become [0, 200): the max keeps the second from shortening the first, and <= joins
    // the third, which only touches.
    if (!merged.empty() && range.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

void measureBlock(const std::vector<CutTarget>& cuts, int worker, const BatchBlock& block) {
  for (const CutTarget& cut : cuts) {
    if (!cut.meter) continue;
    const uint64_t from = std::max(block.firstFrame, cut.startFrame);
    const uint64_t to = std::min(block.firstFrame + block.frames, cut.endFrame);
    // Tested before the subtractions below, which are unsigned and would wrap for a cut that lies
    // outside the block.
    if (to <= from) continue;
    // A block of 500 frames from frame 1000 and a cut [1200, 1300) give offset 200 in the block,
    // 100 frames, and position 0 in the cut.
    cut.meter->addBlock(worker, block.samples->data(), static_cast<size_t>(from - block.firstFrame),
                        static_cast<size_t>(to - from), from - cut.startFrame);
  }
}

bool anyMeter(const std::vector<CutTarget>& cuts) {
  return std::any_of(cuts.begin(), cuts.end(), [](const CutTarget& cut) { return cut.meter != nullptr; });
}

namespace {

// The one cut that measures frames [first, first + frames), when it holds all of them, no other
// measuring cut holds any and it reads 24-bit samples: then the frames can be measured while they
// are split. Null otherwise.
const CutTarget* soleMeterOf(const std::vector<CutTarget>& cuts, uint64_t first, uint64_t frames) {
  const CutTarget* sole = nullptr;
  for (const CutTarget& cut : cuts) {
    if (!cut.meter || cut.endFrame <= first || cut.startFrame >= first + frames) continue;
    // A second meter on these frames, or a cut that begins or ends inside them, rules the single
    // pass out, since its totals cover all the frames for one meter.
    if (sole || cut.startFrame > first || cut.endFrame < first + frames) return nullptr;
    sole = &cut;
  }
  return sole && sole->meter->coding() == SampleCoding::kSigned24 ? sole : nullptr;
}

// Splits and measures the piece in one pass, a stretch within one envelope point at a time.
// False, having done nothing, where the processor has no such pass.
bool splitMeasuring(const uint8_t* input, const SlotLayout& layout, const CutTarget& cut, int worker,
                    const BatchBlock& piece) {
  const size_t frameBytes = static_cast<size_t>(layout.channels) * static_cast<size_t>(layout.slotBytes);
  const size_t sampleBytes = static_cast<size_t>(layout.sampleBytes);
  const std::array<uint8_t*, kMaxChannels>& runs = *piece.samples;
  uint64_t done = 0;
  while (done < piece.frames) {
    // Cannot go below zero: soleMeterOf picks only a cut that starts at or before the piece.
    const uint64_t rangeFrame = piece.firstFrame + done - cut.startFrame;
    // Stopping at the end of the envelope point lets one set of totals go to one point. The loop
    // moves on only while framesInPoint gives at least 1.
    const uint64_t frames = std::min(piece.frames - done, cut.meter->framesInPoint(rangeFrame));
    std::array<uint8_t*, kMaxChannels> stretch{};
    // A channel without a run must stay null; adding the offset would make it look like a place to
    // write to.
    for (size_t c = 0; c < stretch.size(); ++c) stretch[c] = runs[c] ? runs[c] + done * sampleBytes : nullptr;
    std::array<SampleTotals, kMaxChannels> totals{};
    if (!deinterleaveTotaling(input + done * frameBytes, static_cast<size_t>(frames), layout, stretch.data(),
                              totals.data())) {
      return false;  // only ever at the first stretch: the answer depends on the processor alone
    }
    for (int32_t c = 0; c < layout.channels && c < kMaxChannels; ++c) {
      if (stretch[static_cast<size_t>(c)]) {
        cut.meter->addTotals(worker, c, totals[static_cast<size_t>(c)], static_cast<size_t>(frames), rangeFrame);
      }
    }
    done += frames;
  }
  return true;
}

}  // namespace

void splitAndMeasure(const uint8_t* input, const SlotLayout& layout, const std::vector<CutTarget>& cuts, int worker,
                     const BatchBlock& block) {
  constexpr uint64_t kPieceFrames = 1024;  // 96 KB of runs at 32 channels of 3 bytes
  const size_t frameBytes = static_cast<size_t>(layout.channels) * static_cast<size_t>(layout.slotBytes);
  const size_t sampleBytes = static_cast<size_t>(layout.sampleBytes);
  std::array<uint8_t*, kMaxChannels> piece{};
  for (uint64_t first = 0; first < block.frames; first += kPieceFrames) {
    const uint64_t frames = std::min(kPieceFrames, block.frames - first);
    for (size_t c = 0; c < piece.size(); ++c) {
      uint8_t* run = (*block.samples)[c];
      piece[c] = run ? run + first * sampleBytes : nullptr;
    }
    const uint8_t* at = input + first * frameBytes;
    const BatchBlock part{block.firstFrame + first, frames, &piece};
    const CutTarget* sole = layout.sampleBytes == 3 ? soleMeterOf(cuts, part.firstFrame, frames) : nullptr;
    // After a successful single pass the piece must not reach measureBlock, which would count its
    // frames twice. A false has left nothing behind, so the two steps below do the whole piece.
    if (sole && splitMeasuring(at, layout, *sole, worker, part)) continue;
    deinterleave(at, static_cast<size_t>(frames), layout, piece.data());
    measureBlock(cuts, worker, part);
  }
}

void appendToCuts(const std::vector<CutTarget>& cuts, size_t channel, const uint8_t* samples, uint64_t firstFrame,
                  uint64_t frames, uint64_t sampleBytes, bool durable) {
  for (const CutTarget& cut : cuts) {
    OutputFile* output = cut.outputs[channel];
    const uint64_t from = std::max(firstFrame, cut.startFrame);
    const uint64_t to = std::min(firstFrame + frames, cut.endFrame);
    if (!output || to <= from) continue;
    // With firstFrame 1000, a cut from frame 1200 and 3-byte samples, the run starts 600 bytes in.
    // No file position is passed along, so the calls for a channel have to come in frame order.
    const OutputFile::Run run{samples + (from - firstFrame) * sampleBytes,
                              static_cast<size_t>((to - from) * sampleBytes)};
    output->writeRuns(&run, 1);
    if (durable) output->startWriteback();  // the disk works while the split goes on
  }
}

uint64_t bytesWrittenTo(const std::vector<CutTarget>& cuts) {
  uint64_t total = 0;
  for (const CutTarget& cut : cuts) {
    for (const OutputFile* output : cut.outputs) {
      if (output) total += output->bytesWritten();
    }
  }
  return total;
}

std::vector<JobCut> jobCuts(const SplitJob& job) {
  if (!job.cuts.empty()) return job.cuts;
  return {JobCut{std::string(), job.startFrame, job.endFrame, job.planned}};
}

// The index counts selected channels, not input channels. It must be below the number of planned
// outputs, which checkPlannedOutputs holds equal to the number of selected channels.
std::string outputPath(const SplitJob& job, const JobCut& cut, size_t index, const std::string& defaultName) {
  return cut.planned.empty() ? job.outPrefix + defaultName : cut.planned[index].path;
}

std::vector<int32_t> selectedChannels(const SplitJob& job) {
  std::vector<int32_t> selected;
  for (int32_t k = 0; k < job.channels && k < kMaxChannels; ++k) {
    // Only a flag of exactly 1 selects: flags 1, 0, 1 give channels 0 and 2.
    if (job.flags[static_cast<size_t>(k)] == 1) selected.push_back(k);
  }
  return selected;
}

}  // namespace extract
