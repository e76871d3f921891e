#include "recorder/markers.h"

#include "common/le.h"

namespace extract {

namespace {

constexpr uint64_t kCuePointBytes = 4 + 4 + 4 + 4 + 4 + 4;  // id, position, chunk id, chunk start, block start, offset
// An `ltxt` chunk without text: header (8), cue point id, sample length, purpose, country,
// language, dialect, code page.
constexpr uint64_t kLtxtChunkBytes = 8 + 4 + 4 + 4 + 2 + 2 + 2 + 2;

std::string labelText(int32_t id) { return "Marker " + std::to_string(id); }

// The label's text and its terminating 0 byte.
uint32_t labelBytes(int32_t id) { return static_cast<uint32_t>(labelText(id).size() + 1); }

// A `labl` chunk: header (8), cue point id (4), text and its 0, pad to even.
uint64_t lablChunkBytes(int32_t id) {
  const uint32_t text = labelBytes(id);
  return 8 + 4 + text + (text & 1u);
}

uint64_t lablChunksBytes(int32_t count) {
  uint64_t total = 0;
  for (int32_t id = 1; id <= count; ++id) total += lablChunkBytes(id);
  return total;
}

// The `adtl` list's body after its type: the labels, then the regions.
uint64_t adtlEntriesBytes(int32_t count, bool regions) {
  return lablChunksBytes(count) + (regions ? kLtxtChunkBytes * static_cast<uint64_t>(count) : 0);
}

uint32_t regionLength(uint64_t from, uint64_t to) {
  const uint64_t length = to > from ? to - from : 0;
  return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

}  // namespace

uint64_t t7x_computeMarkerChunkTotalBytes(int32_t count, bool regions) {
  if (count <= 0) return 0;
  const uint64_t cue = 8 + 4 + kCuePointBytes * static_cast<uint64_t>(count);  // header, point count, points
  const uint64_t list = 8 + 4 + adtlEntriesBytes(count, regions);               // header, "adtl", entries
  return cue + list;
}

void t7x_writeMarkerChunks(std::string& out, const t7x_marker_t* markers, int32_t count, bool regions,
                           uint64_t outputFrames) {
  if (count <= 0) return;
  const uint32_t n = static_cast<uint32_t>(count);

  appendFourCC(out, "cue ");
  appendU32LE(out, static_cast<uint32_t>(4 + kCuePointBytes * n));  // body: point count + points
  appendU32LE(out, n);                                              // number of cue points
  for (uint32_t i = 0; i < n; ++i) {
    appendU32LE(out, i + 1);                 // cue point id
    appendU32LE(out, markers[i].position);   // play-order position
    appendFourCC(out, "data");               // chunk the point lies in
    appendU32LE(out, 0);                     // chunk start
    appendU32LE(out, 0);                     // block start
    appendU32LE(out, markers[i].position);   // sample offset
  }

  appendFourCC(out, "LIST");
  appendU32LE(out, static_cast<uint32_t>(4 + adtlEntriesBytes(count, regions)));  // body: "adtl" + entries
  appendFourCC(out, "adtl");
  for (int32_t id = 1; id <= count; ++id) {
    const std::string text = labelText(id);
    const uint32_t textBytes = static_cast<uint32_t>(text.size() + 1);
    appendFourCC(out, "labl");
    appendU32LE(out, 4 + textBytes);             // body: cue point id + text
    appendU32LE(out, static_cast<uint32_t>(id));  // cue point id
    out.append(text);
    out.push_back('\0');                          // text terminator
    if (textBytes & 1u) out.push_back('\0');      // pad to even
  }
  if (!regions) return;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t end = i + 1 < n ? markers[i + 1].position : outputFrames;
    appendFourCC(out, "ltxt");
    appendU32LE(out, static_cast<uint32_t>(kLtxtChunkBytes - 8));      // body, no text
    appendU32LE(out, i + 1);                                           // cue point id
    appendU32LE(out, regionLength(markers[i].position, end));          // sample length
    appendFourCC(out, "rgn ");                                         // purpose: a region
    appendU16LE(out, 0);                                               // country
    appendU16LE(out, 0);                                               // language
    appendU16LE(out, 0);                                               // dialect
    appendU16LE(out, 0);                                               // code page
  }
}

}  // namespace extract
