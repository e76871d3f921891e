#include "session/engine.h"

#include <algorithm>
#include <cstring>

#include "common/kernels/deinterleave.h"
#include "common/le.h"
#include "common/wave_form.h"

namespace extract {

// ---- Where a block lies ----

BlockPlace blockPlace(uint64_t block) {
  BlockPlace place;
  place.file = block / kBlocksPerFile;
  place.offset = kSessionHeaderBytes + (block % kBlocksPerFile) * kBlockBytes;
  return place;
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
  appendU16LE(h, 1);                                   // format tag: integer PCM
  appendU16LE(h, kChannels);                           // mono
  appendU32LE(h, rate);                                // frames per second
  appendU32LE(h, rate * kChannels * kBytesPerSample);  // bytes per second
  appendU16LE(h, kChannels * kBytesPerSample);         // block align: bytes per frame
  appendU16LE(h, 8 * kBytesPerSample);                 // bits per sample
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
               const std::vector<int32_t>& selected, const std::vector<CutTarget>& cuts, InputHashes* hashes) {
  BlockSource source;
  source.layout = sessionSlots(job.channels);
  source.blockFrames = static_cast<uint64_t>(framesPerBlock(job.channels));
  source.blockBytes = kBlockBytes;
  source.fixedBlocks = true;
  source.read = [&](uint64_t firstFrame, uint64_t, uint8_t* dst) {
    readBlock(sessionFiles, firstFrame / source.blockFrames, dst);
  };
  source.hashes = hashes;
  source.piecesOf = [&](uint64_t firstFrame, uint64_t, std::vector<InputPiece>& pieces) {
    const BlockPlace place = blockPlace(firstFrame / source.blockFrames);
    if (place.file >= sessionFiles.size()) return;
    const uint64_t size = sessionFiles[place.file].size();
    if (place.offset < size) {
      pieces.push_back(
          {place.file, place.offset, static_cast<size_t>(std::min<uint64_t>(kBlockBytes, size - place.offset))});
    }
  };
  source.readAhead = [&](uint64_t firstFrame, uint64_t frames) {
    const uint64_t first = firstFrame / source.blockFrames;
    const uint64_t end = (firstFrame + frames + source.blockFrames - 1) / source.blockFrames;
    // One call for each file's share: its blocks lie back to back.
    for (uint64_t block = first; block < end;) {
      const BlockPlace place = blockPlace(block);
      if (place.file >= sessionFiles.size()) break;
      const uint64_t inFile = std::min(end - block, kBlocksPerFile - block % kBlocksPerFile);
      sessionFiles[place.file].readAhead(place.offset, inFile * kBlockBytes);
      block += inFile;
    }
  };
  copyCuts(source, selected, cuts, job.threads, control, job.durable);
}

}  // namespace extract
