/*
 * Presents a recording that may continue over several files as one run of frames, and hands it to
 * copyCuts as a source of blocks. The callbacks turn a frame number into a byte offset in the
 * joined audio, then into a file and a position there. t7x_extractThd splits a single block held
 * in memory, using the same sample layout.
 */
#include "recorder/engine.h"

#include <algorithm>

#include "common/job/checks.h"
#include "common/kernels/deinterleave.h"

namespace extract {

uint64_t t7x_blockFrames(int32_t channels, int32_t bytesPerSample) {
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bytesPerSample);
  // Avoids a division by zero, and a block of 0 frames when one frame exceeds the budget.
  if (frameBytes == 0 || frameBytes > kBlockBudgetBytes) return 1;
  // Rounds down to whole frames: 2 channels of 3 bytes give 327680 / 6 = 54613 frames, or 327678
  // bytes.
  return kBlockBudgetBytes / frameBytes;
}

namespace {

// A recording's frames are its samples back to back.
SlotLayout recordingSlots(int32_t channels, int32_t bytesPerSample) {
  return SlotLayout{channels, bytesPerSample, 0, bytesPerSample};
}

}  // namespace

void t7x_extractThd(thread_data_t7x& record) {
  // A negative count would become a huge size_t in the cast below.
  if (record.framesPerBlock <= 0 || record.channels <= 0 || record.bytesPerSample <= 0) return;
  deinterleave(record.input, static_cast<size_t>(record.framesPerBlock),
               recordingSlots(record.channels, record.bytesPerSample), record.out.data());
}

void t7x_extractSF(const std::vector<SpanFile>& span, int32_t threads, int32_t channels, int32_t bytesPerSample,
                   const std::vector<int32_t>& selected, const std::vector<CutTarget>& cuts, const JobControl& control,
                   bool durable, InputHashes* hashes) {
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
  source.hashes = hashes;
  // As t7x_readAcrossFiles walks the rows.
  source.piecesOf = [&](uint64_t firstFrame, uint64_t frames, std::vector<InputPiece>& pieces) {
    SpanCursor cursor = t7x_locateSpanOffset(span, saturatingProduct(firstFrame, frameBytes));
    // Rows after the first are taken from position 0: 30 bytes wanted at position 90 of a 100-byte
    // row give pieces of 10 and 20.
    for (uint64_t left = frames * frameBytes; left > 0 && cursor.file < span.size(); cursor = {cursor.file + 1, 0}) {
      const SpanFile& row = span[cursor.file];
      const uint64_t take = std::min(left, row.dataSize - cursor.position);
      if (take > 0) pieces.push_back({cursor.file, row.dataOffset + cursor.position, static_cast<size_t>(take)});
      left -= take;
    }
  };
  source.readAhead = [&](uint64_t firstFrame, uint64_t frames) {
    t7x_readAheadAcrossFiles(span, saturatingProduct(firstFrame, frameBytes), saturatingProduct(frames, frameBytes));
  };
  copyCuts(source, selected, cuts, threads, control, durable);
}

}  // namespace extract
