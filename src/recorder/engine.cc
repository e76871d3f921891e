#include "recorder/engine.h"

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
                   std::vector<OutputFile>& outputs, const JobControl& control) {
  const uint64_t sampleBytes = static_cast<uint64_t>(bytesPerSample);
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * sampleBytes;
  const uint64_t blockFrames = t7x_blockFrames(channels, bytesPerSample);
  const uint64_t channelBlockBytes = blockFrames * sampleBytes;
  const size_t workers = static_cast<size_t>(threads);

  // Buffers live for the whole call and serve every batch.
  std::vector<AlignedBuffer> inputs;
  std::vector<AlignedBuffer> splits;
  std::vector<thread_data_t7x> records(workers);
  inputs.reserve(workers);
  splits.reserve(workers);
  for (size_t k = 0; k < workers; ++k) {
    inputs.emplace_back(static_cast<size_t>(blockFrames * frameBytes));
    splits.emplace_back(static_cast<size_t>(channelBlockBytes * selected.size()));
    thread_data_t7x& record = records[k];
    record.index = static_cast<int32_t>(k);
    record.channels = channels;
    record.bytesPerSample = bytesPerSample;
    record.input = inputs[k].data();
    for (size_t s = 0; s < selected.size(); ++s) {
      record.out[static_cast<size_t>(selected[s])] = splits[k].data() + s * channelBlockBytes;
    }
  }

  // Where the range starts in the joined audio; a start beyond 64 bits is beyond any recording.
  const uint64_t startOffset = saturatingProduct(startFrame, frameBytes);
  WorkerCrew crew(threads);
  std::vector<uint64_t> blockOffsets(workers);
  std::vector<uint64_t> blockFirstFrames(workers);  // counted from the start of the range
  uint64_t framesDone = 0;
  while (framesDone < frames) {
    size_t batch = 0;
    for (uint64_t queued = framesDone; batch < workers && queued < frames; ++batch) {
      const uint64_t blockLeft = frames - queued;
      const uint64_t take = blockLeft < blockFrames ? blockLeft : blockFrames;
      uint64_t offset = 0;
      blockOffsets[batch] = __builtin_add_overflow(startOffset, saturatingProduct(queued, frameBytes), &offset)
                                ? UINT64_MAX
                                : offset;
      records[batch].framesPerBlock = static_cast<int32_t>(take);
      blockFirstFrames[batch] = queued;
      queued += take;
    }
    // Each worker reads its own block from where it lies in the joined audio (positional reads
    // share no cursor), then splits it.
    crew.run(static_cast<int>(batch), [&](int k) {
      thread_data_t7x& record = records[static_cast<size_t>(k)];
      SpanCursor cursor = t7x_locateSpanOffset(span, blockOffsets[static_cast<size_t>(k)]);
      t7x_readAcrossFiles(span, cursor, inputs[static_cast<size_t>(k)].data(),
                          static_cast<uint64_t>(record.framesPerBlock) * frameBytes);
      t7x_extractThd(record);
      if (control.meter) {
        control.meter->addBlock(k, record.out.data(), 0, static_cast<size_t>(record.framesPerBlock),
                                blockFirstFrames[static_cast<size_t>(k)]);
      }
    });
    // The appends are spread over the workers, a group of channels each; every output still
    // receives its blocks in order. A scan has no outputs.
    if (!outputs.empty()) crew.spread(static_cast<int>(selected.size()), [&](int s) {
      const size_t channel = static_cast<size_t>(selected[static_cast<size_t>(s)]);
      OutputFile::Run runs[kMaxThreads];
      for (size_t k = 0; k < batch; ++k) {
        runs[k] = {records[k].out[channel], static_cast<size_t>(records[k].framesPerBlock) * sampleBytes};
      }
      outputs[static_cast<size_t>(s)].writeRuns(runs, batch);
    });
    for (size_t k = 0; k < batch; ++k) framesDone += static_cast<uint64_t>(records[k].framesPerBlock);
    if (control.onProgress) control.onProgress(Progress{framesDone, frames, bytesWrittenTo(outputs)});
    if (control.cancelled()) throw Cancelled();
  }
}

}  // namespace extract
