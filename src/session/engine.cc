#include "session/engine.h"

#include <algorithm>
#include <cstring>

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

std::vector<FileSegment> fileSegments(const BlockRange& range) {
  std::vector<FileSegment> segments;
  uint64_t block = range.first;
  while (block < range.end) {
    FileSegment segment;
    segment.file = block / kBlocksPerFile;
    segment.firstBlock = block;
    const uint64_t fileEnd = (segment.file + 1) * kBlocksPerFile;
    segment.blocks = std::min(range.end, fileEnd) - block;
    segments.push_back(segment);
    block += segment.blocks;
  }
  return segments;
}

BatchCounts batchCounts(uint64_t blocks, int32_t threads) {
  BatchCounts counts;
  if (threads < 1) return counts;
  counts.full = blocks / static_cast<uint64_t>(threads);
  counts.partial = static_cast<int32_t>(blocks % static_cast<uint64_t>(threads));
  return counts;
}

// ---- The worker ----

namespace {

}  // namespace

void extractThd(thread_data* data) {
  const int32_t channels = data->channels;
  if (channels < 1 || channels > kMaxChannels || data->input == nullptr) return;
  // The sample is a slot's upper three bytes; slot byte 0 lies below it and is dropped.
  const SlotLayout slots{channels, 4, 1, 3};
  deinterleave(data->input, static_cast<size_t>(framesPerBlock(channels)), slots, data->out.data());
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

// A worker's channel buffers lie in one allocation, each one cache line further from a page
// boundary than the one before: buffers a whole number of pages apart would put the same
// frame of every channel in the same cache set, and the unpack writes all C runs at once.
constexpr size_t kChannelBufferStride = kChannelBufferBytes + 64;

// One worker's buffers and the record that points into them.
struct Worker {
  AlignedBuffer input;
  AlignedBuffer out;  // one buffer of kChannelBufferBytes per selected channel, kChannelBufferStride apart
  thread_data record;
};

// Reads block `block` of the stream into `dst`; what the session does not hold is zeros.
void readBlock(const std::vector<InputFile>& sessionFiles, uint64_t block, uint8_t* dst) {
  const BlockPlace place = blockPlace(block);
  size_t got = 0;
  if (place.file < sessionFiles.size()) got = sessionFiles[place.file].readAt(place.offset, dst, kBlockBytes);
  if (got < kBlockBytes) std::memset(dst + got, 0, kBlockBytes - got);
}

}  // namespace

void extractSF(const SplitJob& job, const JobControl& control, const std::vector<InputFile>& sessionFiles,
               const std::array<OutputFile*, kMaxChannels>& outputs) {
  const int32_t channels = job.channels;
  const int32_t frames = framesPerBlock(channels);
  const uint64_t framesTotal = job.endFrame - job.startFrame;
  std::vector<int32_t> selected;
  for (int32_t k = 0; k < channels; ++k) {
    // A scan measures channels that have no output.
    if (outputs[static_cast<size_t>(k)] || (control.meter && control.meter->measures(k))) selected.push_back(k);
  }
  if (selected.empty()) return;

  const std::vector<FileSegment> segments = fileSegments(blockRange(job.startFrame, job.endFrame, frames));
  uint64_t longest = 0;
  for (const FileSegment& segment : segments) longest = std::max(longest, segment.blocks);
  // No batch is larger than the longest segment: buffers for more workers would never be used.
  const int32_t workerCount =
      static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(job.threads), longest));

  std::vector<Worker> workers(static_cast<size_t>(workerCount));
  for (int32_t w = 0; w < workerCount; ++w) {
    Worker& worker = workers[static_cast<size_t>(w)];
    worker.input = AlignedBuffer(kBlockBytes);
    worker.out = AlignedBuffer(selected.size() * kChannelBufferStride);
    worker.record.index = w;
    worker.record.channels = channels;
    worker.record.input = worker.input.data();
    // Only the selected channels get a buffer, and only they are unpacked.
    for (size_t j = 0; j < selected.size(); ++j) {
      worker.record.out[static_cast<size_t>(selected[j])] = worker.out.data() + j * kChannelBufferStride;
    }
  }

  WorkerCrew crew(workerCount);
  uint64_t framesDone = 0;
  auto runBatch = [&](uint64_t firstBlock, int32_t count) {
    if (control.cancelled()) throw Cancelled();
    // Each worker reads its own block (positional reads need no shared cursor) and unpacks it.
    crew.run(count, [&](int w) {
      Worker& worker = workers[static_cast<size_t>(w)];
      readBlock(sessionFiles, firstBlock + static_cast<uint64_t>(w), worker.input.data());
      extractThd(&worker.record);
      if (control.meter) {
        const uint64_t block = firstBlock + static_cast<uint64_t>(w);
        const FrameSpan span = framesInBlock(block, frames, job.startFrame, job.endFrame);
        control.meter->addBlock(w, worker.record.out.data(), span.first, span.end - span.first,
                                block * static_cast<uint64_t>(frames) + span.first - job.startFrame);
      }
    });
    // The frames of each block that lie in the range.
    FrameSpan spans[kMaxThreads];
    for (int32_t w = 0; w < count; ++w) {
      spans[w] = framesInBlock(firstBlock + static_cast<uint64_t>(w), frames, job.startFrame, job.endFrame);
      framesDone += spans[w].end - spans[w].first;
    }
    // The appends are spread over the workers, a group of channels each; every output still
    // receives its runs in worker order.
    crew.spread(static_cast<int>(selected.size()), [&](int j) {
      const size_t k = static_cast<size_t>(selected[static_cast<size_t>(j)]);
      if (!outputs[k]) return;
      OutputFile::Run runs[kMaxThreads];
      for (int32_t w = 0; w < count; ++w) {
        runs[w] = {workers[static_cast<size_t>(w)].record.out[k] + 3 * spans[w].first, 3 * (spans[w].end - spans[w].first)};
      }
      outputs[k]->writeRuns(runs, static_cast<size_t>(count));
    });
    if (control.onProgress) {
      uint64_t bytesWritten = 0;
      for (int32_t k : selected) {
        if (outputs[static_cast<size_t>(k)]) bytesWritten += outputs[static_cast<size_t>(k)]->bytesWritten();
      }
      control.onProgress(Progress{framesDone, framesTotal, bytesWritten});
    }
  };

  for (const FileSegment& segment : segments) {
    const BatchCounts counts = batchCounts(segment.blocks, job.threads);
    uint64_t block = segment.firstBlock;
    for (uint64_t n = 0; n < counts.full; ++n, block += static_cast<uint64_t>(job.threads)) {
      runBatch(block, job.threads);
    }
    if (counts.partial > 0) runBatch(block, counts.partial);
  }
}

}  // namespace extract
