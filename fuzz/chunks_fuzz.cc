// The chunk walk readers on an arbitrary file image: every reader must stay inside the bytes and
// never allocate more than the file holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/le.h"
#include "common/os/byte_source.h"
#include "recorder/chunks.h"
#include "recorder/markers.h"
#include "recorder/probe.h"
#include "recorder/span.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);  // exact-size heap copy for ASan
  const extract::MemorySource source(image.data(), image.size());

  uint16_t formatTag = 1, channels = 1, bits = 24;
  uint32_t rate = 48000;
  extract::t7x_parseFmtChunk(source, formatTag, channels, rate, bits);

  const extract::DataChunk dataChunk = extract::t7x_findDataChunk(source);
  if (dataChunk.offset != 0 && (dataChunk.offset < 20 || dataChunk.offset > size)) __builtin_trap();

  for (const auto& body : {extract::t7x_readBextBody(source), extract::t7x_readIxmlBody(source)}) {
    if (body && body->size() > size) __builtin_trap();
  }

  const extract::SpanFile row = extract::t7x_spanFile(source, 0);
  if (row.dataSize > size || (row.dataSize > 0 && row.dataOffset + row.dataSize > size)) __builtin_trap();

  // The source's markers: whatever the bodies hold, each cut writes chunks whose sizes add up, with
  // no more points than the log's and the source's together.
  const extract::ChunkLayout layout = extract::t7x_walkChunks(source);
  const auto cue = extract::t7x_readFoundBody(source, layout.cue);
  const auto adtl = extract::t7x_readFoundBody(source, layout.adtl);
  if ((cue && cue->size() > extract::kMaxCopiedChunkBytes) || layout.others.size() > extract::kMaxOtherChunkIds) {
    __builtin_trap();
  }
  const extract::SourceMarkers markers = extract::t7x_parseSourceMarkers(cue.value_or(""), adtl.value_or(""));
  const extract::t7x_marker_t log[] = {{0}, {7}, {7}};
  const uint64_t cuts[][2] = {{0, uint64_t{1} << 33}, {5, 40}, {0xFFFFFF00u, 0x100000100ull}};
  for (const auto& cut : cuts) {
    for (const int32_t count : {0, 3}) {
      std::string out;
      extract::t7x_writeMergedMarkerChunks(out, log, count, count > 0, markers, cut[0], cut[1]);
      if (out.empty()) continue;
      const uint32_t points = extract::readU32LE(reinterpret_cast<const uint8_t*>(out.data()) + 8);
      const size_t cueBytes = 8 + extract::readU32LE(reinterpret_cast<const uint8_t*>(out.data()) + 4);
      if (points > markers.points.size() + 3 || cueBytes > out.size()) __builtin_trap();
      if (cueBytes < out.size() &&
          cueBytes + 8 + extract::readU32LE(reinterpret_cast<const uint8_t*>(out.data()) + cueBytes + 4) !=
              out.size()) {
        __builtin_trap();
      }
    }
  }

  // The probe either describes audio that lies within the file or refuses with an Error.
  try {
    const extract::RecordingProbe probe = extract::t7x_probeRecording(source, "fuzz.wav");
    if (probe.dataOffset + probe.dataBytes > size || probe.frames * probe.blockAlign > probe.dataBytes)
      __builtin_trap();
  } catch (const extract::Error&) {}
  return 0;
}
