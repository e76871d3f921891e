#include "recorder/engine.h"

#include <cstring>

#include "common/error.h"
#include "common/workers.h"

namespace extract {

namespace {

// One channel of a block; the sample size is a constant so the copy compiles to plain moves.
template <size_t kBytes>
void splitChannel(const uint8_t* src, size_t frameBytes, size_t frames, uint8_t* dst) {
  for (size_t i = 0; i < frames; ++i, src += frameBytes, dst += kBytes) std::memcpy(dst, src, kBytes);
}

void splitChannelAnySize(const uint8_t* src, size_t frameBytes, size_t frames, size_t bytes, uint8_t* dst) {
  for (size_t i = 0; i < frames; ++i, src += frameBytes) {
    for (size_t b = 0; b < bytes; ++b) *dst++ = src[b];
  }
}

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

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
  const size_t bytes = static_cast<size_t>(record.bytesPerSample);
  const size_t frameBytes = bytes * static_cast<size_t>(record.channels);
  const size_t frames = static_cast<size_t>(record.framesPerBlock);
  for (int32_t c = 0; c < record.channels; ++c) {
    uint8_t* dst = record.out[static_cast<size_t>(c)];
    if (!dst) continue;
    const uint8_t* src = record.input + static_cast<size_t>(c) * bytes;
    switch (bytes) {
      case 1: splitChannel<1>(src, frameBytes, frames, dst); break;
      case 2: splitChannel<2>(src, frameBytes, frames, dst); break;
      case 3: splitChannel<3>(src, frameBytes, frames, dst); break;
      case 4: splitChannel<4>(src, frameBytes, frames, dst); break;
      case 8: splitChannel<8>(src, frameBytes, frames, dst); break;
      default: splitChannelAnySize(src, frameBytes, frames, bytes, dst); break;
    }
  }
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
  SpanCursor cursor = t7x_locateSpanOffset(span, saturatingProduct(startFrame, frameBytes));
  uint64_t framesDone = 0;
  while (framesDone < frames) {
    size_t batch = 0;
    for (uint64_t queued = framesDone; batch < workers && queued < frames; ++batch) {
      const uint64_t blockLeft = frames - queued;
      const uint64_t take = blockLeft < blockFrames ? blockLeft : blockFrames;
      t7x_readAcrossFiles(span, cursor, inputs[batch].data(), take * frameBytes);
      records[batch].framesPerBlock = static_cast<int32_t>(take);
      queued += take;
    }
    runWorkerBatch(static_cast<int>(batch), [&](int k) { t7x_extractThd(records[static_cast<size_t>(k)]); });
    for (size_t k = 0; k < batch; ++k) {
      const size_t bytes = static_cast<size_t>(records[k].framesPerBlock) * static_cast<size_t>(sampleBytes);
      for (size_t s = 0; s < selected.size(); ++s) {
        outputs[s].write(records[k].out[static_cast<size_t>(selected[s])], bytes);
      }
      framesDone += static_cast<uint64_t>(records[k].framesPerBlock);
    }
    if (control.onProgress) control.onProgress(Progress{framesDone, frames, bytesWrittenTo(outputs)});
    if (control.cancelled()) throw Cancelled();
  }
}

}  // namespace extract
