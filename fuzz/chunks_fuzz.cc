// The chunk walk readers on an arbitrary file image: every reader must stay inside the bytes and
// never allocate more than the file holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_source.h"
#include "common/error.h"
#include "recorder/chunks.h"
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

  // The probe either describes audio that lies within the file or refuses with an Error.
  try {
    const extract::RecordingProbe probe = extract::t7x_probeRecording(source, "fuzz.wav");
    if (probe.dataOffset + probe.dataBytes > size || probe.frames * probe.blockAlign > probe.dataBytes) __builtin_trap();
  } catch (const extract::Error&) {
  }
  return 0;
}
