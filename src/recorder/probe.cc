/*
 * Turns the chunk walk of one WAV file into a checked description of its format and audio, or
 * throws an Error carrying the path. The overloads all end in the one that takes a layout: it
 * tests the form, then that both needed chunks exist, then reads the format fields, checks them,
 * and derives the frame count last. The order matters: the format reader dereferences the chunk
 * found, and the frame count divides by a block align that the checks have proven nonzero.
 */
#include "recorder/probe.h"

#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/job/job.h"
#include "common/le.h"
#include "common/os/files.h"
#include "common/wave_form.h"

namespace extract {

namespace {

// The pieces read as one sentence, so `what` has to begin with a verb, as in "is not a WAV file".
[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw Error("Recording file " + path + " " + what, 0, path);
}

std::string hexTag(uint16_t tag) {
  // Four hex digits at most: "0xFFFE" and its terminating 0 take 7 of the 8 bytes.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", tag);
  return text;
}

void readFormat(const ByteSource& source, const std::string& path, const ChunkHeader& fmt, RecordingProbe& probe) {
  // Tag (2), channels (2), rate (4), bytes per second (4), block align (2), bits (2); then for
  // EXTENSIBLE: extension size (2), valid bits (2), channel mask (4), sub-format GUID (16).
  constexpr size_t kPlainBytes = 16;
  constexpr size_t kExtensibleBytes = 40;
  uint8_t body[kExtensibleBytes] = {0};
  const size_t stored = fmt.size < kExtensibleBytes ? fmt.size : kExtensibleBytes;
  const size_t got = source.readAt(fmt.bodyOffset, body, stored);
  // Tests the bytes delivered, not the declared size, so a read that comes back short is refused
  // too.
  if (got < kPlainBytes) refuse(path, "has a fmt chunk of " + std::to_string(got) + " bytes, too short");
  probe.formatTag = readU16LE(body + 0);
  probe.channels = readU16LE(body + 2);
  probe.sampleRate = readU32LE(body + 4);
  // The bytes-per-second field at offset 8 is passed over; checkFormat judges the rate from the
  // sample rate and width instead.
  probe.blockAlign = readU16LE(body + 12);
  probe.bitsPerSample = readU16LE(body + 14);
  probe.sampleFormat = probe.formatTag;
  if (probe.formatTag == kFormatExtensible) {
    // The extension must span valid bits, mask and GUID: 2 + 4 + 16 = 22 bytes, which end at byte
    // 40.
    if (got < kExtensibleBytes || readU16LE(body + 16) < 22) {
      refuse(path, "has a WAVE_FORMAT_EXTENSIBLE fmt chunk without its sub-format");
    }
    probe.channelMask = readU32LE(body + 20);
    // The GUID's first two bytes are the format tag and the other 14 are compared below. A GUID
    // with the right tail but another tag passes here and is refused by checkFormat.
    probe.sampleFormat = readU16LE(body + 24);
    if (std::memcmp(body + 26, kSubFormatGuidTail, sizeof kSubFormatGuidTail) != 0) {
      refuse(path, "holds a WAVE_FORMAT_EXTENSIBLE sub-format that is neither PCM nor IEEE float");
    }
  }
}

// A chunk the walk could not step over hides the chunks behind it: that, not their absence, is
// what is wrong with the file.
[[noreturn]] void refuseMissing(const std::string& path, const ChunkLayout& layout, uint64_t fileBytes,
                                const char* missing) {
  if (const std::optional<ChunkHeader>& over = layout.pastEnd) {
    std::string id(over->id, 4);
    // Drops the padding, so "fmt " prints as "fmt". For an id of nothing but spaces, npos + 1
    // wraps to 0 and the name becomes empty.
    id.erase(id.find_last_not_of(' ') + 1);
    // Needs a body that starts no later than the file's end, or the difference wraps. With a body
    // at byte 44 of a 100-byte file, the message names byte 36 and says 56 bytes follow.
    const uint64_t left = fileBytes - over->bodyOffset;
    refuse(path, "has a " + id + " chunk that runs past the end of the file (at byte " +
                     std::to_string(over->bodyOffset - kChunkHeaderBytes) + " it declares " +
                     std::to_string(over->size) + " bytes, " + std::to_string(left) + " follow) and no " + missing +
                     " chunk before it");
  }
  refuse(path, std::string("has no ") + missing + " chunk");
}

// The width is settled before anything divides it by 8, so the bytes per sample are exact below.
void checkFormat(const std::string& path, const RecordingProbe& p) {
  const bool extensible = p.formatTag == kFormatExtensible;
  if (p.sampleFormat != kFormatPcm && p.sampleFormat != kFormatFloat) {
    refuse(path, std::string("holds format ") + hexTag(p.sampleFormat) + (extensible ? " (as sub-format)" : "") +
                     ", which cannot be split: only PCM and IEEE float can");
  }
  if (p.sampleFormat == kFormatPcm && p.bitsPerSample != 8 && p.bitsPerSample != 16 && p.bitsPerSample != 24 &&
      p.bitsPerSample != 32) {
    refuse(path, "holds " + std::to_string(p.bitsPerSample) + "-bit PCM; 8, 16, 24 and 32 bits can be split");
  }
  if (p.sampleFormat == kFormatFloat && p.bitsPerSample != 32) {
    refuse(path, "holds " + std::to_string(p.bitsPerSample) + "-bit float; 32-bit float can be split");
  }
  if (p.channels < 1 || p.channels > kMaxChannels) {
    refuse(path,
           "has " + std::to_string(p.channels) + " channels; 1 to " + std::to_string(kMaxChannels) + " can be split");
  }
  if (p.sampleRate == 0 || p.sampleRate > INT32_MAX) {
    refuse(path, "declares a sample rate of " + std::to_string(p.sampleRate) + " Hz; 1 to " +
                     std::to_string(INT32_MAX) + " Hz can be split");
  }
  // An empty string means the rate is acceptable; otherwise the text completes the message.
  const std::string byteRate = byteRateProblem(p.sampleRate, p.bitsPerSample / 8u);
  if (!byteRate.empty()) refuse(path, "declares a sample rate of " + std::to_string(p.sampleRate) + " Hz: " + byteRate);
  const uint32_t frameBytes = static_cast<uint32_t>(p.channels) * (p.bitsPerSample / 8u);
  // Only tightly packed frames pass: 2 channels of 24 bits need a block align of 6, and 8, as with
  // 4-byte containers, is refused.
  if (p.blockAlign != frameBytes) {
    refuse(path, "declares a block align of " + std::to_string(p.blockAlign) + " bytes, but " +
                     std::to_string(p.channels) + " channels of " + std::to_string(p.bitsPerSample) + " bits take " +
                     std::to_string(frameBytes));
  }
}

}  // namespace

RecordingProbe t7x_probeRecording(const ByteSource& source, const std::string& path) {
  return t7x_probeRecording(source, path, t7x_walkChunks(source));
}

RecordingProbe t7x_probeRecording(const ByteSource& source, const std::string& path, const ChunkLayout& layout) {
  if (layout.form == RiffForm::kOther || !layout.waveType) refuse(path, "is not a WAV file");
  if (!layout.fmt) refuseMissing(path, layout, source.size(), "fmt");
  // Offset 0 stands for "none found": a chunk body always has headers before it.
  if (layout.data.offset == 0) refuseMissing(path, layout, source.size(), "data");

  RecordingProbe probe;
  probe.form = layout.form;
  readFormat(source, path, *layout.fmt, probe);
  checkFormat(path, probe);
  probe.dataOffset = layout.data.offset;
  probe.dataBytes = layout.data.size;
  probe.dataRunsToEnd = layout.data.runsToEnd;
  // Rounds down: 1000 bytes at a block align of 6 make 166 frames, while dataBytes still counts
  // the 4 left over.
  probe.frames = probe.dataBytes / probe.blockAlign;
  probe.fileBytes = source.size();
  probe.chunks = layout;
  // Left unset when the walk found no such chunk, which stays distinct from a chunk with an empty
  // body.
  if (layout.bext) probe.bext = t7x_readChunkBody(source, *layout.bext);
  if (layout.ixml) probe.ixml = t7x_readChunkBody(source, *layout.ixml);
  return probe;
}

RecordingProbe t7x_probeRecordingFile(const std::string& path) {
  const InputFile file(path, "recording file");
  return t7x_probeRecording(FileSource(file), path);
}

}  // namespace extract
