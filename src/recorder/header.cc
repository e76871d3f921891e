#include "recorder/header.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/job/checks.h"
#include "common/le.h"
#include "common/os/byte_source.h"
#include "common/wave_form.h"
#include "recorder/chunks.h"
#include "recorder/probe.h"

namespace extract {

namespace {

// The same chunk with an odd body made even by `fill`, counted in its size.
void appendEvenChunk(std::string& out, const char (&id)[5], const std::string& body, char fill) {
  const bool odd = body.size() & 1u;
  appendFourCC(out, id);
  appendU32LE(out, static_cast<uint32_t>(body.size() + odd));
  out.append(body);
  if (odd) out.push_back(fill);
}

constexpr size_t kPlainFmtBytes = 18;       // through the extension size
constexpr size_t kExtensibleFmtBytes = 40;  // and valid bits, channel mask, sub-format

size_t fmtBytes(const OutputFormat& format) {
  return format.formatTag == kFormatExtensible ? kExtensibleFmtBytes : kPlainFmtBytes;
}

void appendFmt(std::string& out, const OutputFormat& format, uint32_t sampleRate) {
  const uint16_t bytesPerSample = static_cast<uint16_t>(format.bitsPerSample / 8u);
  const bool extensible = format.formatTag == kFormatExtensible;
  appendFourCC(out, "fmt ");
  appendU32LE(out, static_cast<uint32_t>(fmtBytes(format)));                // body size
  appendU16LE(out, format.formatTag);                                       // format tag
  appendU16LE(out, 1);                                                      // channels: mono
  appendU32LE(out, sampleRate);                                             // frames per second
  appendU32LE(out, static_cast<uint32_t>(sampleRate * bytesPerSample));     // bytes per second
  appendU16LE(out, bytesPerSample);                                         // block align: one sample
  appendU16LE(out, format.bitsPerSample);                                   // bits per sample
  appendU16LE(out, extensible ? kExtensibleFmtBytes - kPlainFmtBytes : 0);  // extension size
  if (!extensible) return;
  appendU16LE(out, format.validBits);
  appendU32LE(out, format.channelMask);
  out.append(reinterpret_cast<const char*>(format.subFormat.data()), format.subFormat.size());
}

void advanceTimeReference(std::string& bext, uint64_t startFrame) {
  if (startFrame == 0 || bext.size() < kBextTimeReferenceOffset + 8) return;
  auto* field = reinterpret_cast<uint8_t*>(bext.data()) + kBextTimeReferenceOffset;
  writeU64LE(field, readU64LE(field) + startFrame);
}

std::string decimal(uint64_t value, uint32_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A number slot's digits for the 64-bit value it now stands for.
std::string halfDigits(const IxmlSlot& slot, uint64_t value) {
  if (slot.high) return decimal(value >> 32, slot.width);
  const uint64_t low = value & 0xFFFFFFFFu;
  if (slot.negative && low >= 0x80000000u) return "-" + decimal((uint64_t{1} << 32) - low, slot.width);
  return decimal(low, slot.width);
}

// How far a count slot moves for an output that starts startFrame frames in: the frames, or that
// time in the count's own rate, to the nearest (in parts, so that nothing passes 64 bits).
uint64_t countAdvance(const IxmlSlot& slot, uint64_t startFrame) {
  if (slot.countRate == 0 || slot.frameRate == 0 || slot.countRate == slot.frameRate) return startFrame;
  const uint64_t whole = startFrame / slot.frameRate;
  const uint64_t part = startFrame % slot.frameRate;
  return whole * slot.countRate + (part * slot.countRate + slot.frameRate / 2) / slot.frameRate;
}

// Calls put(bytes, length) for each run of the body of an output that starts startFrame frames
// in, without the padding.
template <typename Put>
void fillForm(const IxmlForm& form, uint64_t startFrame, const std::vector<std::string>& values, Put put) {
  std::vector<uint64_t> leftOut(form.lists, 0);
  for (const IxmlSlot& slot : form.slots) {
    if (slot.kind == IxmlSlot::Kind::kPoint && slot.samples < startFrame) ++leftOut[slot.list];
  }
  const auto putString = [&](const std::string& s) { put(s.data(), s.size()); };
  size_t from = 0;
  for (const IxmlSlot& slot : form.slots) {
    if (slot.at < from) continue;  // inside a sync point left out
    const size_t at = static_cast<size_t>(slot.at);
    put(form.text.data() + from, at - from);
    from = at;
    switch (slot.kind) {
      case IxmlSlot::Kind::kPoint:
        if (slot.samples < startFrame) from = at + static_cast<size_t>(slot.length);
        continue;  // a point kept: its text and slots follow
      case IxmlSlot::Kind::kValue: putString(values[slot.index]); break;
      case IxmlSlot::Kind::kCount:
        if (startFrame == 0) continue;
        // modulo 2^64, as the two halves hold it
        putString(halfDigits(slot, slot.samples + countAdvance(slot, startFrame)));
        break;
      case IxmlSlot::Kind::kOffset:
        if (startFrame == 0 || slot.samples < startFrame) continue;
        putString(halfDigits(slot, slot.samples - startFrame));
        break;
      case IxmlSlot::Kind::kPointCount: {
        if (startFrame == 0) continue;
        const uint64_t dropped = leftOut[slot.list];
        putString(decimal(slot.samples > dropped ? slot.samples - dropped : 0, slot.width));
        break;
      }
    }
    from = at + static_cast<size_t>(slot.length);
  }
  put(form.text.data() + from, form.text.size() - from);
}

}  // namespace

std::string t7x_formIxmlBody(const IxmlForm& form, uint64_t startFrame, const std::vector<std::string>& values) {
  std::string body;
  body.reserve(static_cast<size_t>(t7x_formIxmlBytes(form, startFrame, values)));
  fillForm(form, startFrame, values, [&](const char* bytes, size_t length) { body.append(bytes, length); });
  if (body.size() < form.padTo) body.append(static_cast<size_t>(form.padTo) - body.size(), form.padByte);
  return body;
}

uint64_t t7x_formIxmlBytes(const IxmlForm& form, uint64_t startFrame, const std::vector<std::string>& values) {
  uint64_t bytes = 0;
  fillForm(form, startFrame, values, [&](const char*, size_t length) { bytes += length; });
  return bytes < form.padTo ? form.padTo : bytes;
}

std::string t7x_outputBextBody(const std::optional<std::string>& stored,
                               [[maybe_unused]] const std::string& referenceText, uint64_t startFrame) {
#if EXTRACT_RECORDER_MACOS
  std::string bext = stored ? *stored : std::string();
#else
  std::string bext = stored ? *stored : std::string(kStandInBextBytes, '\0');
  // Too short to hold the stamp: widen to the format's fixed part first.
  if (bext.size() < kBextOriginatorReferenceOffset + 32) bext.resize(kBextFixedPartBytes, '\0');
  char* originator = bext.data() + kBextOriginatorOffset;
  std::memset(originator, 0, 64);     // Originator and OriginatorReference
  std::memcpy(originator, "T7X", 3);  // NOLINT(bugprone-not-null-terminated-result): a NUL-padded field
  std::memcpy(bext.data() + kBextOriginatorReferenceOffset, referenceText.data(),
              referenceText.size() < kBextReferenceTextMax ? referenceText.size() : kBextReferenceTextMax);
#endif
  advanceTimeReference(bext, startFrame);
  return bext;
}

std::string t7x_outputIxmlBody(const std::optional<std::string>& stored) {
  if (stored) return *stored;
  return EXTRACT_RECORDER_MACOS ? std::string() : std::string(kStandInIxmlBytes, '\0');
}

uint16_t t7x_outputFormatTag(const ByteSource& recording, uint16_t formatTag) {
  if (formatTag != kFormatExtensible) return formatTag;
  return t7x_outputFormatTag(recording, t7x_walkChunks(recording).fmt, formatTag);
}

uint16_t t7x_outputFormatTag(const ByteSource& recording, const std::optional<ChunkHeader>& fmt, uint16_t formatTag) {
  if (formatTag != kFormatExtensible) return formatTag;
  // The sub-format GUID at body offset 24: the plain tag in its first two bytes, then the
  // KSDATAFORMAT_SUBTYPE tail.
  constexpr size_t kSubFormatOffset = 24;
  uint8_t guid[2 + sizeof kSubFormatGuidTail];
  if (!fmt || fmt->size < kSubFormatOffset + sizeof guid ||
      recording.readAt(fmt->bodyOffset + kSubFormatOffset, guid, sizeof guid) != sizeof guid ||
      std::memcmp(guid + 2, kSubFormatGuidTail, sizeof kSubFormatGuidTail) != 0) {
    return formatTag;
  }
  return readU16LE(guid);
}

uint64_t t7x_outputDataBytes(uint64_t frameCount, uint16_t bitsPerSample) {
  return saturatingProduct(frameCount, bitsPerSample / 8u);
}

uint64_t t7x_outputHeaderBytes(uint64_t bextBytes, uint64_t ixmlBytes) {
  return 12                                  // "RIFF", size, "WAVE"
         + 8 + 18                            // `fmt ` header and body
         + 8 + bextBytes + (bextBytes & 1u)  // `bext`
         + 8 + ixmlBytes + (ixmlBytes & 1u)  // `iXML`
         + 8;                                // `data` header
}

void t7x_writeOutputHeader(std::string& out, uint16_t formatTag, uint32_t sampleRate, uint16_t bitsPerSample,
                           uint64_t frameCount, const std::string& bext, const std::string& ixml,
                           uint64_t markerBytes) {
  const uint64_t dataBytes = t7x_outputDataBytes(frameCount, bitsPerSample);
  const uint64_t padBytes = dataBytes & 1u;
  const uint64_t riffSize = t7x_outputHeaderBytes(bext.size(), ixml.size()) - 8 + dataBytes + padBytes + markerBytes;
  const WaveForm form = waveFormFor(riffSize, dataBytes, frameCount);

  appendWaveStart(out, form);  // RIFF, or RF64 with its ds64 chunk
  OutputFormat plain;
  plain.formatTag = formatTag;
  plain.bitsPerSample = bitsPerSample;
  appendFmt(out, plain, sampleRate);
  appendChunk(out, "bext", bext);
  appendChunk(out, "iXML", ixml);

  appendFourCC(out, "data");
  appendU32LE(out, dataSizeField(form));  // audio bytes, without the pad byte (RF64: in ds64)
}

OutputFormat t7x_readOutputFormat(const ByteSource& recording, uint16_t formatTag, uint16_t bitsPerSample) {
  OutputFormat format;
  format.formatTag = formatTag;
  format.bitsPerSample = bitsPerSample;
  const std::optional<ChunkHeader> fmt = t7x_walkChunks(recording).fmt;
  // Tag (2) ... bits (2), extension size (2), valid bits (2), channel mask (4), sub-format (16).
  uint8_t body[kExtensibleFmtBytes];
  if (!fmt || fmt->size < kExtensibleFmtBytes || recording.readAt(fmt->bodyOffset, body, sizeof body) != sizeof body ||
      readU16LE(body) != kFormatExtensible || readU16LE(body + 16) < kExtensibleFmtBytes - kPlainFmtBytes) {
    return format;
  }
  const uint16_t validBits = readU16LE(body + 18);
  // 0 is taken as "all bits", as readers do; more than the container says nothing.
  if (validBits == 0 || validBits >= bitsPerSample) return format;
  format.formatTag = kFormatExtensible;
  format.validBits = validBits;
  format.channelMask = readU32LE(body + 20);
  std::memcpy(format.subFormat.data(), body + 24, format.subFormat.size());
  return format;
}

OutputFormat t7x_channelFormat(const OutputFormat& recording, int32_t channel) {
  OutputFormat format = recording;
  format.channelMask = 0;
  int32_t seen = 0;
  for (uint32_t bit = 1; bit != 0 && format.formatTag == kFormatExtensible; bit <<= 1) {
    if ((recording.channelMask & bit) == 0) continue;
    if (seen++ == channel) {
      format.channelMask = bit;
      break;
    }
  }
  return format;
}

namespace {

// The number of an "sTRKn" key; nothing for another key.
std::optional<unsigned long> trackOfKey(std::string_view key) {
  constexpr std::string_view kTrack = "sTRK";
  if (key.size() <= kTrack.size() || key.size() > kTrack.size() + 9 || key.substr(0, kTrack.size()) != kTrack) {
    return std::nullopt;
  }
  unsigned long number = 0;
  for (char c : key.substr(kTrack.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

}  // namespace

std::string t7x_monoBextBody(std::string bext, uint64_t startFrame, const std::string& fileName, int32_t track) {
  advanceTimeReference(bext, startFrame);
  const size_t room = bext.size() < kBextDescriptionBytes ? bext.size() : kBextDescriptionBytes;
  const std::string_view field(bext.data(), room);
  const std::string_view text = field.substr(0, field.find('\0'));  // the whole field when unterminated

  // Line by line, each with its own line end (CRLF or LF as the recorder wrote it).
  std::string edited;
  size_t fileLineAt = std::string::npos;
  size_t fileLineBytes = 0;
  bool changed = false;
  for (size_t start = 0; start < text.size();) {
    const size_t newline = text.find('\n', start);
    const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    const size_t content = line.find_first_of("\r\n");
    const std::string_view lineEnd = content == std::string_view::npos ? std::string_view() : line.substr(content);
    const std::string_view key = line.substr(0, line.find('='));
    const bool keyed = key.size() < line.size();  // a "key=value" line
    if (keyed && key == "sFILENAME") {
      const std::string own = "sFILENAME=" + fileName + std::string(lineEnd);
      changed = changed || own != line;
      fileLineAt = edited.size();
      fileLineBytes = own.size();
      edited.append(own);
    } else if (const auto number = keyed ? trackOfKey(key) : std::nullopt;
               number && *number != static_cast<unsigned long>(track)) {
      changed = true;  // another track's line
    } else {
      edited.append(line);
    }
  }
  if (!changed) return bext;
  if (edited.size() > room && fileLineAt != std::string::npos)
    edited.erase(fileLineAt, fileLineBytes);  // only the new name can make it longer
  edited.resize(room, '\0');
  bext.replace(0, room, edited);
  return bext;
}

OutputFrame t7x_monoOutputFrame(const OutputFormat& format, uint32_t sampleRate, uint64_t frameCount,
                                const std::optional<std::string>& bext, const std::optional<std::string>& ixml,
                                const std::string& markers) {
  const bool withBext = bext && !bext->empty();
  const bool withIxml = ixml && !ixml->empty();
  const bool withFact = format.formatTag != kFormatPcm;
  const auto chunkBytes = [](bool with, const std::optional<std::string>& body) -> uint64_t {
    return with ? 8 + body->size() + (body->size() & 1u) : 0;
  };
  const uint64_t dataBytes = t7x_outputDataBytes(frameCount, format.bitsPerSample);
  const uint64_t padBytes = dataBytes & 1u;
  // An odd body takes the same room counted or not, so the form does not depend on it.
  const uint64_t riffSize = 4 + 8 + fmtBytes(format) + (withFact ? 12 : 0) + chunkBytes(withBext, bext) +
                            chunkBytes(withIxml, ixml) + markers.size() + 8 + dataBytes + padBytes;
  const WaveForm form = waveFormFor(riffSize, dataBytes, frameCount);

  OutputFrame frame;
  std::string& out = frame.header;
  appendWaveStart(out, form);
  appendFmt(out, format, sampleRate);
  if (withFact) {
    appendFourCC(out, "fact");
    appendU32LE(out, 4);
    appendU32LE(out, frameCount > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frameCount));  // RF64: ds64's
  }
  if (form.rf64) {
    // The bext text ends in NULs; XML allows whitespace after its root, and a body padded with
    // NULs keeps to them, for readers that strip them.
    if (withBext) appendEvenChunk(out, "bext", *bext, '\0');
    if (withIxml) appendEvenChunk(out, "iXML", *ixml, ixml->back() == '\0' ? '\0' : ' ');
    out.append(markers);
  } else {
    if (withBext) appendChunk(out, "bext", *bext);
    if (withIxml) appendChunk(out, "iXML", *ixml);
  }
  appendFourCC(out, "data");
  appendU32LE(out, dataSizeField(form));
  frame.trailer.assign(static_cast<size_t>(padBytes), '\0');
  if (!form.rf64) frame.trailer.append(markers);
  return frame;
}

}  // namespace extract
