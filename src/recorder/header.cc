#include "recorder/header.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "common/checks.h"
#include "common/le.h"
#include "common/wave_form.h"
#include "recorder/chunks.h"
#include "recorder/probe.h"

namespace extract {

namespace {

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
      case IxmlSlot::Kind::kValue:
        putString(values[slot.index]);
        break;
      case IxmlSlot::Kind::kCount:
        if (startFrame == 0) continue;
        putString(halfDigits(slot, slot.samples + startFrame));  // modulo 2^64, as the two halves hold it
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
  std::memset(originator, 0, 64);  // Originator and OriginatorReference
  std::memcpy(originator, "T7X", 3);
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
  return 12                                       // "RIFF", size, "WAVE"
         + 8 + 18                                 // `fmt ` header and body
         + 8 + bextBytes + (bextBytes & 1u)       // `bext`
         + 8 + ixmlBytes + (ixmlBytes & 1u)       // `iXML`
         + 8;                                     // `data` header
}

void t7x_writeOutputHeader(std::string& out, uint16_t formatTag, uint32_t sampleRate, uint16_t bitsPerSample,
                           uint64_t frameCount, const std::string& bext, const std::string& ixml,
                           uint64_t markerBytes) {
  const uint16_t bytesPerSample = static_cast<uint16_t>(bitsPerSample / 8u);
  const uint64_t dataBytes = t7x_outputDataBytes(frameCount, bitsPerSample);
  const uint64_t padBytes = dataBytes & 1u;
  const uint64_t riffSize =
      t7x_outputHeaderBytes(bext.size(), ixml.size()) - 8 + dataBytes + padBytes + markerBytes;
  const WaveForm form = waveFormFor(riffSize, dataBytes, frameCount);

  appendWaveStart(out, form);  // RIFF, or RF64 with its ds64 chunk

  appendFourCC(out, "fmt ");
  appendU32LE(out, 2 + 2 + 4 + 4 + 2 + 2 + 2);                        // body size: 18
  appendU16LE(out, formatTag);                                       // format tag
  appendU16LE(out, 1);                                               // channels: mono
  appendU32LE(out, sampleRate);                                      // frames per second
  appendU32LE(out, static_cast<uint32_t>(sampleRate * bytesPerSample));  // bytes per second
  appendU16LE(out, bytesPerSample);                                  // block align: one sample
  appendU16LE(out, bitsPerSample);                                   // bits per sample
  appendU16LE(out, 0);                                               // extension size

  appendChunk(out, "bext", bext);
  appendChunk(out, "iXML", ixml);

  appendFourCC(out, "data");
  appendU32LE(out, dataSizeField(form));  // audio bytes, without the pad byte (RF64: in ds64)
}

}  // namespace extract
