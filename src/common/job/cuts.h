// Several cuts of one input in one pass. The input is read once, in order, over the frames that
// some cut holds; each batch's blocks are appended to every cut that holds their frames, so cuts
// may overlap. An engine reads and splits its blocks as it always did and hands each batch here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/job/job.h"
#include "common/kernels/deinterleave.h"
#include "common/kernels/levels.h"
#include "common/os/files.h"

namespace extract {

// One cut's outputs: input frames [startFrame, endFrame) of every selected channel, and the meter
// of their levels over the cut.
struct CutTarget {
  uint64_t startFrame = 0;
  uint64_t endFrame = 0;
  std::array<OutputFile*, kMaxChannels> outputs{};  // by input channel; null: not written
  LevelMeter* meter = nullptr;                      // null: no levels measured
};

// Input frames [start, end).
struct FrameRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The frames to read: the cuts' ranges, overlapping and touching ones merged, in order.
std::vector<FrameRange> framesToRead(const std::vector<CutTarget>& cuts);

// One block of a batch: the input frames it holds and, by input channel, its samples of each
// selected channel in frame order (sampleBytes a sample).
struct BatchBlock {
  uint64_t firstFrame = 0;
  uint64_t frames = 0;
  const std::array<uint8_t*, kMaxChannels>* samples = nullptr;
};

// Feeds worker `worker`'s block to the meter of every cut that holds some of its frames: those
// frames, counted from the cut's start. Called on the worker, right after the block is split.
void measureBlock(const std::vector<CutTarget>& cuts, int worker, const BatchBlock& block);

// True when some cut measures levels.
bool anyMeter(const std::vector<CutTarget>& cuts);

// Splits the block's interleaved frames at `input` into its runs (as deinterleave does) and
// measures them (as measureBlock does) a piece of frames at a time, each piece measured while
// its runs are still in the core's cache rather than after the whole block has pushed them out.
void splitAndMeasure(const uint8_t* input, const SlotLayout& layout, const std::vector<CutTarget>& cuts, int worker,
                     const BatchBlock& block);

// Appends to channel `channel`'s output of every cut the frames of [firstFrame, firstFrame +
// frames) that the cut holds, their samples lying back to back from `samples` (sampleBytes a
// sample): one write per output. Durable: that output's writeback is started too.
void appendToCuts(const std::vector<CutTarget>& cuts, size_t channel, const uint8_t* samples, uint64_t firstFrame,
                  uint64_t frames, uint64_t sampleBytes, bool durable);

// Bytes written so far to every output of every cut.
uint64_t bytesWrittenTo(const std::vector<CutTarget>& cuts);

// The job's cuts: its list, or its one range, unnamed, with the job's planned outputs.
std::vector<JobCut> jobCuts(const SplitJob& job);

// The path of the cut's output of its index-th selected channel: the planned one, else the
// default name under the job's prefix (a job's one unnamed range; checkJobShape refuses a cut of
// a list without planned outputs).
std::string outputPath(const SplitJob& job, const JobCut& cut, size_t index, const std::string& defaultName);

// The selected channels (0-based, in channel order) as the job's flags give them: the one list
// every later step takes.
std::vector<int32_t> selectedChannels(const SplitJob& job);

}  // namespace extract
