#include "recorder/engine.h"

#include <algorithm>

#include "common/checks.h"
#include "common/cuts.h"
#include "common/deinterleave.h"
#include "common/error.h"
#include "common/workers.h"

namespace extract {

uint64_t t7x_blockFrames(int32_t channels, int32_t bytesPerSample) {
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bytesPerSample);
  if (frameBytes == 0 || frameBytes > kBlockBudgetBytes) return 1;
  return kBlockBudgetBytes / frameBytes;
}

namespace {

// A recording's frames are its samples back to back.
SlotLayout recordingSlots(int32_t channels, int32_t bytesPerSample) {
  return SlotLayout{channels, bytesPerSample, 0, bytesPerSample};
}

}  // namespace

void t7x_extractThd(thread_data_t7x& record) {
  if (record.framesPerBlock <= 0 || record.channels <= 0 || record.bytesPerSample <= 0) return;
  deinterleave(record.input, static_cast<size_t>(record.framesPerBlock),
               recordingSlots(record.channels, record.bytesPerSample), record.out.data());
}

void t7x_extractSF(const std::vector<SpanFile>& span, int32_t threads, int32_t channels, int32_t bytesPerSample,
                   const std::vector<CutTarget>& cuts, const JobControl& control, bool durable) {
  const std::vector<int32_t> selected = channelsUsed(cuts, channels);
  const std::vector<FrameRange> ranges = framesToRead(cuts);
  if (selected.empty() || ranges.empty()) return;
  const uint64_t sampleBytes = static_cast<uint64_t>(bytesPerSample);
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * sampleBytes;
  const uint64_t blockFrames = t7x_blockFrames(channels, bytesPerSample);
  const uint64_t channelBlockBytes = blockFrames * sampleBytes;
  auto blocksIn = [&](const FrameRange& range) {
    const uint64_t frames = range.end - range.start;
    return frames / blockFrames + (frames % blockFrames ? 1 : 0);
  };
  uint64_t framesTotal = 0;
  uint64_t mostBlocks = 0;
  for (const FrameRange& range : ranges) {
    framesTotal += range.end - range.start;
    mostBlocks = std::max(mostBlocks, blocksIn(range));
  }
  const int32_t batchBlocks = static_cast<int32_t>(std::min<uint64_t>(kBlocksPerBatch, mostBlocks));
  // More workers than a batch has blocks would only wait.
  const int32_t workers = std::max(1, std::min(threads, batchBlocks));

  // Buffers live for the whole call and serve every batch of every range.
  std::vector<AlignedBuffer> inputs;
  inputs.reserve(static_cast<size_t>(workers));
  for (int32_t w = 0; w < workers; ++w) inputs.emplace_back(static_cast<size_t>(blockFrames * frameBytes));
  BatchBuffers buffers(selected.size(), static_cast<size_t>(channelBlockBytes), static_cast<size_t>(batchBlocks));
  bool writes = false;
  for (const CutTarget& cut : cuts) {
    for (const OutputFile* output : cut.outputs) writes = writes || output != nullptr;
  }
  const bool metered = anyMeter(cuts);
  WorkerCrew crew(workers);
  uint64_t framesDone = 0;

  // Ranges do not touch, so each block lies in one range and each cut in one range.
  for (const FrameRange& range : ranges) {
    const uint64_t frames = range.end - range.start;
    const uint64_t blocks = blocksIn(range);
    // Frames of block `block` of the range: all but the last are full.
    auto framesOf = [&](uint64_t block) { return std::min(blockFrames, frames - block * blockFrames); };
    auto blocksOf = [&](uint64_t batch) {
      return static_cast<int>(std::min<uint64_t>(kBlocksPerBatch, blocks - batch * kBlocksPerBatch));
    };
    // Where the range starts in the joined audio; a start beyond 64 bits is beyond any recording.
    const uint64_t startOffset = saturatingProduct(range.start, frameBytes);

    BatchPipeline pipeline;
    pipeline.batches = blocks / kBlocksPerBatch + (blocks % kBlocksPerBatch ? 1 : 0);
    pipeline.fillItems = blocksOf;
    // Each worker reads its block from where it lies in the joined audio (positional reads share
    // no cursor), splits it and measures it while its runs are still in cache.
    pipeline.fill = [&](uint64_t batch, int item, int worker) {
      const uint64_t block = batch * kBlocksPerBatch + static_cast<uint64_t>(item);
      uint64_t offset = 0;
      if (__builtin_add_overflow(startOffset, saturatingProduct(block * blockFrames, frameBytes), &offset)) {
        offset = UINT64_MAX;
      }
      thread_data_t7x record;
      record.index = worker;
      record.channels = channels;
      record.bytesPerSample = bytesPerSample;
      record.framesPerBlock = static_cast<int32_t>(framesOf(block));
      uint8_t* input = inputs[static_cast<size_t>(worker)].data();
      record.input = input;
      for (size_t s = 0; s < selected.size(); ++s) {
        record.out[static_cast<size_t>(selected[s])] = buffers.run(batch, s, static_cast<size_t>(item));
      }
      SpanCursor cursor = t7x_locateSpanOffset(span, offset);
      t7x_readAcrossFiles(span, cursor, input, static_cast<uint64_t>(record.framesPerBlock) * frameBytes);
      const BatchBlock split{range.start + block * blockFrames, static_cast<uint64_t>(record.framesPerBlock), &record.out};
      if (metered) {
        splitAndMeasure(input, recordingSlots(channels, bytesPerSample), cuts, worker, split);
      } else {
        t7x_extractThd(record);
      }
    };
    // A batch's frames: its blocks' runs back to back, only the range's last short.
    auto batchFrames = [&](uint64_t batch) {
      const uint64_t first = batch * kBlocksPerBatch;
      const uint64_t last = first + static_cast<uint64_t>(blocksOf(batch)) - 1;
      return (last - first) * blockFrames + framesOf(last);
    };
    pipeline.drainItems = writes ? static_cast<int>(selected.size()) : 0;  // a scan writes nothing
    // Each cut's outputs take their clipped part of the batch's run, one write each.
    pipeline.drain = [&](uint64_t batch, int s) {
      appendToCuts(cuts, static_cast<size_t>(selected[static_cast<size_t>(s)]),
                   buffers.run(batch, static_cast<size_t>(s), 0), range.start + batch * kBlocksPerBatch * blockFrames,
                   batchFrames(batch), sampleBytes, durable);
    };
    pipeline.beforeRound = [&] {
      if (control.cancelled()) throw Cancelled();
    };
    pipeline.drained = [&](uint64_t batch) {
      framesDone += batchFrames(batch);
      if (control.onProgress) control.onProgress(Progress{framesDone, framesTotal, bytesWrittenTo(cuts)});
    };
    runPipeline(crew, pipeline);
  }
}

}  // namespace extract
