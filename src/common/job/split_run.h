// The run of a split that both engines share: refusals, the outputs made and framed, the input
// read once in batches of blocks split on the workers, levels, publishing and the result. An
// engine says only what differs: how its input opens and is read block by block, the slot
// layout, each output's header and trailer, the default name and the sample coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/job/cuts.h"
#include "common/job/input_hashes.h"
#include "common/job/job.h"
#include "common/kernels/deinterleave.h"
#include "common/kernels/levels.h"
#include "common/wave_form.h"

namespace extract {

// ---- Block arithmetic, in frames counted from where the blocks start ----

// The blocks that hold frames [startFrame, endFrame): [first, end).
struct BlockRange {
  uint64_t first = 0;
  uint64_t end = 0;
};
BlockRange blockRange(uint64_t startFrame, uint64_t endFrame, uint64_t framesPerBlock);

// The frames of one block that lie in [startFrame, endFrame), counted from the block's start.
struct FrameSpan {
  uint64_t first = 0;
  uint64_t end = 0;
};
FrameSpan framesInBlock(uint64_t block, uint64_t framesPerBlock, uint64_t startFrame, uint64_t endFrame);

// A range's blocks are read in full batches of blocksPerBatch blocks and one partial batch.
struct BatchCounts {
  uint64_t full = 0;
  int32_t partial = 0;
};
BatchCounts batchCounts(uint64_t blocks, int32_t blocksPerBatch);

// ---- The copy ----

// An engine's input as the copy reads it.
struct BlockSource {
  SlotLayout layout{1, 1, 0, 1};
  uint64_t blockFrames = 1;  // frames in a full block
  size_t blockBytes = 0;     // what one read of a block fills
  // True: blocks lie at fixed places, every blockFrames frames from frame 0, and are read and
  // split whole, so ranges that do not touch may still share one. False: a range's blocks start
  // at its first frame and hold only its frames.
  bool fixedBlocks = false;
  // Reads the block that starts at input frame `firstFrame` and holds `frames` frames into
  // `dst`; called on the workers at once.
  std::function<void(uint64_t firstFrame, uint64_t frames, uint8_t* dst)> read;
  // The inputs' hashes, when asked for: where the bytes read() puts in such a block lie in the
  // input files, in the block's order (the zeros it fills in past the input's end in none).
  InputHashes* hashes = nullptr;
  std::function<void(uint64_t firstFrame, uint64_t frames, std::vector<InputPiece>& pieces)> piecesOf;
  // Starts fetching the frames [firstFrame, firstFrame + frames) without waiting, so that their
  // reads find them at hand; optional.
  std::function<void(uint64_t firstFrame, uint64_t frames)> readAhead;
};

// Reads the frames the cuts hold once, in order, and appends each cut's frames of every channel
// it writes to that cut's output (layout.sampleBytes a frame), feeding its meter on the way.
// Reports progress (frames of the input read) after every batch and throws Cancelled when asked,
// before the next block is read. Durable: the outputs' writeback starts batch by batch. With the
// source's hashes, each batch's input blocks are kept until a thread of their own (HashLane) has
// handed them to the hashes in order, while the workers go on.
void copyCuts(const BlockSource& source, const std::vector<int32_t>& channels, const std::vector<CutTarget>& cuts,
              int32_t threads, const JobControl& control, bool durable);

// ---- The job ----

// What an engine brings to a job.
class SplitInput {
 public:
  virtual ~SplitInput() = default;
  // Opens and checks the inputs for the cuts: all that can be refused before an output exists.
  virtual void open(const SplitJob& job, const std::vector<JobCut>& cuts) = 0;
  // The name of a channel's output (0-based) where none is planned.
  virtual std::string defaultName(int32_t channel) const = 0;
  virtual SampleCoding coding() const = 0;
  // The input files, open, in the job's order.
  virtual const std::vector<InputFile>& files() const = 0;
  virtual uint64_t sampleBytes() const = 0;
  // The header and trailer of cut `cut`'s output of channel `channel`, the index-th selected.
  virtual OutputFrame frame(size_t cut, size_t index, int32_t channel, const std::string& path) const = 0;
  // Copies the channels' frames to the cuts (called only when a channel is selected), handing
  // the input bytes it reads to `hashes` where that is not null.
  virtual void copy(const std::vector<int32_t>& channels, const std::vector<CutTarget>& cuts, const JobControl& control,
                    InputHashes* hashes) = 0;
};

// Runs the job over the input; throws Error (or Cancelled) and then leaves no output behind.
JobResult runSplit(const SplitJob& job, const JobControl& control, SplitInput& input);

}  // namespace extract
