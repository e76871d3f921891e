#include "recorder/engine.h"

#include "common/job/checks.h"
#include "common/kernels/deinterleave.h"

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
                   const std::vector<int32_t>& selected, const std::vector<CutTarget>& cuts,
                   const JobControl& control, bool durable) {
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bytesPerSample);
  BlockSource source;
  source.layout = recordingSlots(channels, bytesPerSample);
  source.blockFrames = t7x_blockFrames(channels, bytesPerSample);
  source.blockBytes = static_cast<size_t>(source.blockFrames * frameBytes);
  // A block lies where its first frame does in the joined audio; an offset beyond 64 bits is
  // beyond any recording.
  source.read = [&](uint64_t firstFrame, uint64_t frames, uint8_t* dst) {
    SpanCursor cursor = t7x_locateSpanOffset(span, saturatingProduct(firstFrame, frameBytes));
    t7x_readAcrossFiles(span, cursor, dst, frames * frameBytes);
  };
  source.readAhead = [&](uint64_t firstFrame, uint64_t frames) {
    t7x_readAheadAcrossFiles(span, saturatingProduct(firstFrame, frameBytes), saturatingProduct(frames, frameBytes));
  };
  copyCuts(source, selected, cuts, threads, control, durable);
}

}  // namespace extract
