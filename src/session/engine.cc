#include "session/engine.h"

#include <algorithm>
#include <cstring>

#include "common/cuts.h"
#include "common/deinterleave.h"
#include "common/error.h"
#include "common/le.h"
#include "common/wave_form.h"
#include "common/workers.h"

namespace extract {

// ---- Block arithmetic ----

BlockPlace blockPlace(uint64_t block) {
  BlockPlace place;
  place.file = block / kBlocksPerFile;
  place.offset = kSessionHeaderBytes + (block % kBlocksPerFile) * kBlockBytes;
  return place;
}

BlockRange blockRange(uint64_t startFrame, uint64_t endFrame, int32_t framesPerBlock) {
  const uint64_t f = static_cast<uint64_t>(framesPerBlock);
  BlockRange range;
  if (endFrame <= startFrame || f == 0) return range;
  range.first = startFrame / f;
  range.end = (endFrame - 1) / f + 1;  // the block that holds the last frame, and one more
  return range;
}

FrameSpan framesInBlock(uint64_t block, int32_t framesPerBlock, uint64_t startFrame, uint64_t endFrame) {
  const uint64_t f = static_cast<uint64_t>(framesPerBlock);
  const uint64_t blockStart = block * f;
  FrameSpan span;
  span.first = startFrame > blockStart ? std::min(startFrame - blockStart, f) : 0;
  span.end = endFrame > blockStart ? std::min(endFrame - blockStart, f) : 0;
  if (span.end < span.first) span.end = span.first;
  return span;
}

BatchCounts batchCounts(uint64_t blocks, int32_t blocksPerBatch) {
  BatchCounts counts;
  if (blocksPerBatch < 1) return counts;
  counts.full = blocks / static_cast<uint64_t>(blocksPerBatch);
  counts.partial = static_cast<int32_t>(blocks % static_cast<uint64_t>(blocksPerBatch));
  return counts;
}

// ---- The worker ----

namespace {

// The sample is a slot's upper three bytes; slot byte 0 lies below it and is dropped.
SlotLayout sessionSlots(int32_t channels) { return SlotLayout{channels, 4, 1, 3}; }

}  // namespace

void extractThd(thread_data* data) {
  const int32_t channels = data->channels;
  if (channels < 1 || channels > kMaxChannels || data->input == nullptr) return;
  deinterleave(data->input, static_cast<size_t>(framesPerBlock(channels)), sessionSlots(channels), data->out.data());
}

// ---- The output header ----

std::string sessionWavHeader(int32_t sampleRate, uint64_t dataBytes) {
  constexpr uint32_t kFmtBytes = 2 + 2 + 4 + 4 + 2 + 2;
  constexpr uint16_t kChannels = 1;
  constexpr uint16_t kBytesPerSample = 3;
  const uint32_t rate = static_cast<uint32_t>(sampleRate);
  // The RIFF size counts the 0 pad byte that follows an odd data size.
  const WaveForm form =
      waveFormFor(4 + (8 + kFmtBytes) + 8 + dataBytes + (dataBytes & 1u), dataBytes, dataBytes / kBytesPerSample);
  std::string h;
  h.reserve(kWavHeaderBytes + kDs64ChunkBytes);
  appendWaveStart(h, form);  // RIFF, or RF64 with its ds64 chunk
  appendFourCC(h, "fmt ");
  appendU32LE(h, kFmtBytes);
  appendU16LE(h, 1);                                // format tag: integer PCM
  appendU16LE(h, kChannels);                        // mono
  appendU32LE(h, rate);                             // frames per second
  appendU32LE(h, rate * kChannels * kBytesPerSample);  // bytes per second
  appendU16LE(h, kChannels * kBytesPerSample);      // block align: bytes per frame
  appendU16LE(h, 8 * kBytesPerSample);              // bits per sample
  appendFourCC(h, "data");
  appendU32LE(h, dataSizeField(form));
  return h;
}

// ---- The engine ----

namespace {

// Reads block `block` of the stream into `dst`; what the session does not hold is zeros.
void readBlock(const std::vector<InputFile>& sessionFiles, uint64_t block, uint8_t* dst) {
  const BlockPlace place = blockPlace(block);
  size_t got = 0;
  if (place.file < sessionFiles.size()) got = sessionFiles[place.file].readAt(place.offset, dst, kBlockBytes);
  if (got < kBlockBytes) std::memset(dst + got, 0, kBlockBytes - got);
}

}  // namespace

void extractSF(const SplitJob& job, const JobControl& control, const std::vector<InputFile>& sessionFiles,
               const std::vector<CutTarget>& cuts) {
  const int32_t channels = job.channels;
  const int32_t frames = framesPerBlock(channels);
  const uint64_t blockFrames = static_cast<uint64_t>(frames);
  const std::vector<int32_t> selected = channelsUsed(cuts, channels);
  const std::vector<FrameRange> ranges = framesToRead(cuts);
  if (selected.empty() || ranges.empty()) return;

  uint64_t framesTotal = 0;
  uint64_t mostBlocks = 0;
  for (const FrameRange& range : ranges) {
    framesTotal += range.end - range.start;
    const BlockRange blocks = blockRange(range.start, range.end, frames);
    mostBlocks = std::max(mostBlocks, blocks.end - blocks.first);
  }
  const int32_t batchBlocks = static_cast<int32_t>(std::min<uint64_t>(kBlocksPerBatch, mostBlocks));
  // More workers than a batch has blocks would only wait.
  const int32_t workers = std::max(1, std::min(job.threads, batchBlocks));
  const size_t runBytes = 3 * static_cast<size_t>(frames);

  std::vector<AlignedBuffer> inputs;
  inputs.reserve(static_cast<size_t>(workers));
  for (int32_t w = 0; w < workers; ++w) inputs.emplace_back(kBlockBytes);
  BatchBuffers buffers(selected.size(), runBytes, static_cast<size_t>(batchBlocks));
  bool writes = false;
  for (const CutTarget& cut : cuts) {
    for (const OutputFile* output : cut.outputs) writes = writes || output != nullptr;
  }

  const bool metered = anyMeter(cuts);
  WorkerCrew crew(workers);
  uint64_t framesDone = 0;
  for (const FrameRange& range : ranges) {
    // Ranges that do not touch may still share a block: each range's pipeline sees only its own
    // cuts, so a block read twice is measured and written once.
    std::vector<CutTarget> rangeCuts;
    for (const CutTarget& cut : cuts) {
      if (cut.startFrame >= range.start && cut.endFrame <= range.end && cut.endFrame > cut.startFrame) {
        rangeCuts.push_back(cut);
      }
    }
    const BlockRange blockSpan = blockRange(range.start, range.end, frames);
    const uint64_t blocks = blockSpan.end - blockSpan.first;
    const BatchCounts counts = batchCounts(blocks, kBlocksPerBatch);

    auto firstBlockOf = [&](uint64_t batch) { return blockSpan.first + batch * kBlocksPerBatch; };
    auto blocksOf = [&](uint64_t batch) {
      return static_cast<int>(std::min<uint64_t>(kBlocksPerBatch, blockSpan.end - firstBlockOf(batch)));
    };
    // A batch's frames in the range: only the range's first block may start late and only its
    // last may end early, so every output's part of a batch is one run of bytes.
    struct BatchSpan {
      uint64_t firstFrame;  // counted from the batch's first frame
      uint64_t endFrame;
    };
    auto spanOf = [&](uint64_t batch) {
      const uint64_t first = firstBlockOf(batch);
      const uint64_t last = first + static_cast<uint64_t>(blocksOf(batch)) - 1;
      const FrameSpan head = framesInBlock(first, frames, range.start, range.end);
      const FrameSpan tail = framesInBlock(last, frames, range.start, range.end);
      return BatchSpan{head.first, (last - first) * blockFrames + tail.end};
    };

    BatchPipeline pipeline;
    pipeline.batches = counts.full + (counts.partial > 0 ? 1 : 0);
    pipeline.fillItems = blocksOf;
    pipeline.fill = [&](uint64_t batch, int item, int worker) {
      const uint64_t block = firstBlockOf(batch) + static_cast<uint64_t>(item);
      uint8_t* input = inputs[static_cast<size_t>(worker)].data();
      readBlock(sessionFiles, block, input);
      thread_data record;
      record.index = worker;
      record.channels = channels;
      record.input = input;
      // Only the selected channels get a buffer, and only they are unpacked.
      for (size_t j = 0; j < selected.size(); ++j) {
        record.out[static_cast<size_t>(selected[j])] = buffers.run(batch, j, static_cast<size_t>(item));
      }
      const BatchBlock split{block * blockFrames, blockFrames, &record.out};
      if (metered) {
        splitAndMeasure(input, sessionSlots(channels), rangeCuts, worker, split);
      } else {
        extractThd(&record);
      }
    };
    pipeline.drainItems = writes ? static_cast<int>(selected.size()) : 0;  // a scan writes nothing
    pipeline.drain = [&](uint64_t batch, int j) {
      const BatchSpan span = spanOf(batch);
      appendToCuts(rangeCuts, static_cast<size_t>(selected[static_cast<size_t>(j)]),
                   buffers.run(batch, static_cast<size_t>(j), 0) + 3 * span.firstFrame,
                   firstBlockOf(batch) * blockFrames + span.firstFrame, span.endFrame - span.firstFrame, 3,
                   job.durable);
    };
    pipeline.beforeRound = [&] {
      if (control.cancelled()) throw Cancelled();
    };
    pipeline.drained = [&](uint64_t batch) {
      const BatchSpan span = spanOf(batch);
      framesDone += span.endFrame - span.firstFrame;
      if (control.onProgress) control.onProgress(Progress{framesDone, framesTotal, bytesWrittenTo(cuts)});
    };
    runPipeline(crew, pipeline);
  }
}

}  // namespace extract
