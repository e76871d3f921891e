#include "recorder/engine.h"

#include <algorithm>

#include "common/checks.h"
#include "common/deinterleave.h"
#include "common/error.h"
#include "common/workers.h"

namespace extract {

namespace {

uint64_t bytesWrittenTo(const std::vector<OutputFile>& outputs) {
  uint64_t total = 0;
  for (const OutputFile& output : outputs) total += output.bytesWritten();
  return total;
}

}  // namespace

uint64_t t7x_blockFrames(int32_t channels, int32_t bytesPerSample) {
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bytesPerSample);
  if (frameBytes == 0 || frameBytes > kBlockBudgetBytes) return 1;
  return kBlockBudgetBytes / frameBytes;
}

void t7x_extractThd(thread_data_t7x& record) {
  if (record.framesPerBlock <= 0 || record.channels <= 0 || record.bytesPerSample <= 0) return;
  const SlotLayout samples{record.channels, record.bytesPerSample, 0, record.bytesPerSample};
  deinterleave(record.input, static_cast<size_t>(record.framesPerBlock), samples, record.out.data());
}

void t7x_extractSF(const std::vector<SpanFile>& span, int32_t threads, int32_t channels, int32_t bytesPerSample,
                   uint64_t startFrame, uint64_t frames, const std::vector<int32_t>& selected,
                   std::vector<OutputFile>& outputs, const JobControl& control, bool durable) {
  const uint64_t sampleBytes = static_cast<uint64_t>(bytesPerSample);
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * sampleBytes;
  const uint64_t blockFrames = t7x_blockFrames(channels, bytesPerSample);
  const uint64_t channelBlockBytes = blockFrames * sampleBytes;
  const uint64_t blocks = frames / blockFrames + (frames % blockFrames ? 1 : 0);
  if (blocks == 0 || selected.empty()) return;
  const uint64_t batches = blocks / kBlocksPerBatch + (blocks % kBlocksPerBatch ? 1 : 0);
  const int32_t batchBlocks = static_cast<int32_t>(std::min<uint64_t>(kBlocksPerBatch, blocks));
  // More workers than a batch has blocks would only wait.
  const int32_t workers = std::max(1, std::min(threads, batchBlocks));

  // Buffers live for the whole call and serve every batch.
  std::vector<AlignedBuffer> inputs;
  inputs.reserve(static_cast<size_t>(workers));
  for (int32_t w = 0; w < workers; ++w) inputs.emplace_back(static_cast<size_t>(blockFrames * frameBytes));
  BatchBuffers buffers(selected.size(), static_cast<size_t>(channelBlockBytes), static_cast<size_t>(batchBlocks));

  // Frames of block `block`: all but the last are full.
  auto framesOf = [&](uint64_t block) { return std::min(blockFrames, frames - block * blockFrames); };
  auto blocksOf = [&](uint64_t batch) {
    return static_cast<int>(std::min<uint64_t>(kBlocksPerBatch, blocks - batch * kBlocksPerBatch));
  };
  // Where the range starts in the joined audio; a start beyond 64 bits is beyond any recording.
  const uint64_t startOffset = saturatingProduct(startFrame, frameBytes);

  WorkerCrew crew(workers);
  uint64_t framesDone = 0;
  BatchPipeline pipeline;
  pipeline.batches = batches;
  pipeline.fillItems = blocksOf;
  // Each worker reads its block from where it lies in the joined audio (positional reads share
  // no cursor), then splits it.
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
    t7x_extractThd(record);
    if (control.meter) {
      control.meter->addBlock(worker, record.out.data(), 0, static_cast<size_t>(record.framesPerBlock),
                              block * blockFrames);
    }
  };
  // An output's part of a batch: its blocks' runs back to back, only the recording's last short.
  auto batchFrames = [&](uint64_t batch) {
    const uint64_t first = batch * kBlocksPerBatch;
    const uint64_t last = first + static_cast<uint64_t>(blocksOf(batch)) - 1;
    return (last - first) * blockFrames + framesOf(last);
  };
  pipeline.drainItems = outputs.empty() ? 0 : static_cast<int>(selected.size());  // a scan has no outputs
  pipeline.drain = [&](uint64_t batch, int s) {
    const OutputFile::Run run{buffers.run(batch, static_cast<size_t>(s), 0),
                              static_cast<size_t>(batchFrames(batch) * sampleBytes)};
    outputs[static_cast<size_t>(s)].writeRuns(&run, 1);
    if (durable) outputs[static_cast<size_t>(s)].startWriteback();  // the disk works while the split goes on
  };
  pipeline.beforeRound = [&] {
    if (control.cancelled()) throw Cancelled();
  };
  pipeline.drained = [&](uint64_t batch) {
    framesDone += batchFrames(batch);
    if (control.onProgress) control.onProgress(Progress{framesDone, frames, bytesWrittenTo(outputs)});
  };
  runPipeline(crew, pipeline);
}

}  // namespace extract
