// The header of one output file as the raw function writes it: RIFF/WAVE (RF64 past 4 GiB), an
// 18-byte `fmt ` for one channel, the recording's `bext` and `iXML` chunks as the build's variant
// makes them, and the `data` header. Its RIFF size already counts the audio, the pad byte of an
// odd data size and the marker chunks that follow. Below: the Promise API's outputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/job/job.h"
#include "common/os/byte_source.h"
#include "common/wave_form.h"
#include "recorder/chunks.h"

namespace extract {

#ifndef EXTRACT_RECORDER_MACOS
#error "EXTRACT_RECORDER_MACOS must be defined (0: Linux variant, 1: macOS variant)"
#endif

// The Linux variant's stand-ins when the recording lacks the chunk: the recorder's own sizes.
constexpr size_t kStandInBextBytes = 617;
constexpr size_t kStandInIxmlBytes = 475;
// bext (EBU Tech 3285) fields the output touches, as offsets in the body.
constexpr size_t kBextOriginatorOffset = 256;           // 32 bytes
constexpr size_t kBextOriginatorReferenceOffset = 288;  // 32 bytes
constexpr size_t kBextTimeReferenceOffset = 338;        // u64, samples since midnight
constexpr size_t kBextDescriptionBytes = 256;           // at 0, NUL-terminated when shorter
constexpr size_t kBextFixedPartBytes = 602;
constexpr size_t kBextReferenceTextMax = 8;

// The output's `bext` body: the recording's at its stored length, with TimeReference moved on by
// startFrame where the body reaches it. The Linux variant also stamps Originator "T7X" and the
// reference text, zero-extending a body too short to hold them, and writes a zeroed stand-in
// when the recording has none; the macOS variant writes an empty body then.
std::string t7x_outputBextBody(const std::optional<std::string>& stored, const std::string& referenceText,
                               uint64_t startFrame);

// The output's `iXML` body: the recording's as stored; without one, the Linux variant writes a
// zeroed stand-in and the macOS variant an empty body.
std::string t7x_outputIxmlBody(const std::optional<std::string>& stored);

// The `iXML` body of a planned output that starts startFrame frames in: the form's text with each
// slot filled in for that start and the output's values (at 0 every number as the text has it),
// padded as the form says. Made for one output at a time, while its header is written, so that a
// split holds one text per channel, not one body per output.
std::string t7x_formIxmlBody(const IxmlForm& form, uint64_t startFrame, const std::vector<std::string>& values);

// The length of that body, without making it.
uint64_t t7x_formIxmlBytes(const IxmlForm& form, uint64_t startFrame, const std::vector<std::string>& values);

// Bytes of audio for frameCount frames; UINT64_MAX when that does not fit in 64 bits.
uint64_t t7x_outputDataBytes(uint64_t frameCount, uint16_t bitsPerSample);

// Header length of the RIFF form: everything up to the first audio byte (RF64 adds its ds64 chunk).
uint64_t t7x_outputHeaderBytes(uint64_t bextBytes, uint64_t ixmlBytes);

// The format tag of a mono output: the recording's, but for WAVE_FORMAT_EXTENSIBLE the plain tag
// of its sub-format (1 PCM, 3 IEEE float), since the output's 18-byte `fmt ` has no room for the
// extension. An extensible `fmt ` without a standard sub-format keeps its tag.
uint16_t t7x_outputFormatTag(const ByteSource& recording, uint16_t formatTag);
// The same with the `fmt ` chunk a walk found.
uint16_t t7x_outputFormatTag(const ByteSource& recording, const std::optional<ChunkHeader>& fmt, uint16_t formatTag);

// Appends the header to out: RIFF, or RF64 when the file would pass what a RIFF size holds. The
// caller has checked (checkWavFits) that the sizes fit in a file.
void t7x_writeOutputHeader(std::string& out, uint16_t formatTag, uint32_t sampleRate, uint16_t bitsPerSample,
                           uint64_t frameCount, const std::string& bext, const std::string& ixml, uint64_t markerBytes);

// ---- Outputs of the Promise API ----
// They carry what the recording says, as a recorder writes the mono files of its own recording:
// no chunk the recording lacks (nor an empty one), `fact` whenever the format is not plain PCM,
// WAVE_FORMAT_EXTENSIBLE where the valid bits are fewer than the container's, and in RF64 every
// chunk body even-sized: libsndfile reads no pad byte in an RF64 file.

// The `fmt ` of a mono output.
struct OutputFormat {
  uint16_t formatTag = 1;       // 1 PCM, 3 IEEE float, or 0xFFFE
  uint16_t bitsPerSample = 24;  // the container
  uint16_t validBits = 0;       // 0xFFFE only, as the fields below
  uint32_t channelMask = 0;     // the recording's; an output keeps its own speaker's bit
  std::array<uint8_t, 16> subFormat{};
};

// The recording's `fmt ` for its mono outputs: formatTag and bitsPerSample as the output header
// takes them (t7x_outputFormatTag), EXTENSIBLE with the recording's valid bits, mask and
// sub-format when its valid bits are fewer than its container's.
OutputFormat t7x_readOutputFormat(const ByteSource& recording, uint16_t formatTag, uint16_t bitsPerSample);

// The format of the output of channel `channel` (0-based): an EXTENSIBLE one gets that channel's
// speaker bit (the mask's set bits name the channels in order), 0 when the mask names none for it.
OutputFormat t7x_channelFormat(const OutputFormat& recording, int32_t channel);

// The output's `bext`: the recording's body byte for byte, but TimeReference moved on by
// startFrame and, in the description, the recorder's sFILENAME= line set to the output's file
// name and of its sTRKn= lines only the output's track's kept. A file name that would not fit the
// 256-byte description takes its line out rather than being cut.
std::string t7x_monoBextBody(std::string bext, uint64_t startFrame, const std::string& fileName, int32_t track);

// RIFF (RF64 past 4 GiB), `fmt `, `fact` unless PCM, `bext` and `iXML` when given and not empty,
// `data`; markers (whole chunks) follow the audio, but precede `data` in RF64, where a reader that
// skips no pad byte would miss them behind odd audio.
OutputFrame t7x_monoOutputFrame(const OutputFormat& format, uint32_t sampleRate, uint64_t frameCount,
                                const std::optional<std::string>& bext, const std::optional<std::string>& ixml,
                                const std::string& markers);

}  // namespace extract
