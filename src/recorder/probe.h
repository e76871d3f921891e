// What a recording file says about itself: its form, its sample format from `fmt ` (PCM, IEEE
// float, or WAVE_FORMAT_EXTENSIBLE with one of those as sub-format), where its audio lies and
// how long it is, and its `bext` and `iXML` bodies. Read through the one chunk walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/os/byte_source.h"
#include "recorder/chunks.h"

namespace extract {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The KSDATAFORMAT_SUBTYPE GUIDs of PCM and float share these 14 bytes after the 2-byte tag.
inline constexpr uint8_t kSubFormatGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct RecordingProbe {
  RiffForm form = RiffForm::kOther;
  uint16_t formatTag = 0;     // as stored
  uint16_t sampleFormat = 0;  // kFormatPcm or kFormatFloat: the tag, or the sub-format's
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint32_t channelMask = 0;  // EXTENSIBLE only
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;
  bool dataRunsToEnd = false;  // the data size was unknown: the audio is the rest of the file
  uint64_t frames = 0;         // whole frames in the audio
  std::optional<std::string> bext, ixml;
  uint64_t fileBytes = 0;  // the file's length
  ChunkLayout chunks;      // the walk's findings, handed to the split so that it walks no more
};

// Reads and checks one recording file. Throws Error naming `path` when it is not a RIFF/RF64/
// BW64 WAVE file, has no `fmt ` or `data` chunk, or holds a format that cannot be split.
RecordingProbe t7x_probeRecording(const ByteSource& source, const std::string& path);
// The same from what a walk of the source found.
RecordingProbe t7x_probeRecording(const ByteSource& source, const std::string& path, const ChunkLayout& layout);

// The same for the file at `path`; one that cannot be opened throws "Unable to open recording
// file <path>: <reason>", as the split would.
RecordingProbe t7x_probeRecordingFile(const std::string& path);

}  // namespace extract
