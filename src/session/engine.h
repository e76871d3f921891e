// Session layout, where its blocks lie, and the engine and its unpack worker.
//
// A session is a list of files, each a 0x8000-byte header and then up to 13,107 blocks of
// 0x50000 bytes; the files' payloads in list order are one stream of blocks. A block holds
// 81,920 little-endian 32-bit slots: with C channels, F = 81,920 / C frames of C slots each,
// channel k of frame i in slot i * C + k, and the last 81,920 mod C slots unused. A sample is
// a slot's upper 24 bits (slot bytes 1..3).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/job/cuts.h"
#include "common/job/job.h"
#include "common/job/split_run.h"
#include "common/os/files.h"

namespace extract {

constexpr uint64_t kSessionHeaderBytes = 0x8000;  // skipped at the start of every file
constexpr uint64_t kBlockBytes = 0x50000;
constexpr int32_t kSlotsPerBlock = 81920;   // 4-byte slots in a block
constexpr uint64_t kBlocksPerFile = 13107;  // a full file: 0xFFFF0000 bytes of payload
constexpr uint64_t kWavHeaderBytes = 44;

// Frames per block for C channels (1..32).
inline int32_t framesPerBlock(int32_t channels) { return kSlotsPerBlock / channels; }

// Where block b of the stream lies: its file's position in the list and its byte offset there.
struct BlockPlace {
  uint64_t file = 0;
  uint64_t offset = 0;
};
BlockPlace blockPlace(uint64_t block);

// One worker's record: its block of slots in, one run of 24-bit samples per channel out.
struct thread_data {
  int32_t channels = 0;                      // C, 1..32
  const uint8_t* input = nullptr;            // kBlockBytes
  std::array<uint8_t*, kMaxChannels> out{};  // out[k] for k < C: 3 * F bytes, or null: not wanted
};

// Unpacks the record's block: the first 3 * F bytes of out[k] become channel k's F samples,
// 24-bit little-endian, for every channel k < C whose out[k] is set. Does nothing when C is outside 1..32.
void extractThd(thread_data* data);

// The 44-byte header of a 24-bit mono PCM WAV file with dataBytes of samples; past 4 GiB the
// RF64 form, 36 bytes longer. Its RIFF size counts the 0 pad byte that follows an odd dataBytes.
std::string sessionWavHeader(int32_t sampleRate, uint64_t dataBytes);

// Copies the selected channels' frames of the cuts from the opened session files (copyCuts):
// exactly 3 bytes per frame of the cut. Blocks are read whole at their fixed places, so a batch
// may span two files; blocks beyond the listed files or their data are zeros. Hashes: the bytes
// read go to them too.
void extractSF(const SplitJob& job, const JobControl& control, const std::vector<InputFile>& sessionFiles,
               const std::vector<int32_t>& selected, const std::vector<CutTarget>& cuts, InputHashes* hashes = nullptr);

}  // namespace extract
