// The copy stage: reads the recording's audio block by block across its files, splits each block
// into its channels on worker threads, and appends the selected channels to their outputs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/job/cuts.h"
#include "common/job/job.h"
#include "common/job/split_run.h"
#include "common/os/files.h"
#include "recorder/span.h"

namespace extract {

constexpr uint64_t kBlockBudgetBytes = 0x50000;  // one input block holds at most this many bytes

// Frames in one input block: as many whole frames as fit in the budget, at least one.
uint64_t t7x_blockFrames(int32_t channels, int32_t bytesPerSample);

// One worker's share of a batch.
struct thread_data_t7x {
  int32_t channels = 0;  // samples per frame
  int32_t bytesPerSample = 0;
  int32_t framesPerBlock = 0;                // frames held in `input` this batch
  const uint8_t* input = nullptr;            // interleaved frames, channel 0 first
  std::array<uint8_t*, kMaxChannels> out{};  // per channel, frame order; null: not wanted
};

// Copies every wanted channel's samples of the block into its `out` buffer.
void t7x_extractThd(thread_data_t7x& record);

// Copies the selected channels' frames of the cuts from the recording's joined audio (copyCuts),
// each range's blocks from its first frame. Frames past the end of the recording come out as
// zero bytes. Hashes: the bytes read go to them too (span row i being the job's file i).
void t7x_extractSF(const std::vector<SpanFile>& span, int32_t threads, int32_t channels, int32_t bytesPerSample,
                   const std::vector<int32_t>& selected, const std::vector<CutTarget>& cuts, const JobControl& control,
                   bool durable, InputHashes* hashes = nullptr);

}  // namespace extract
