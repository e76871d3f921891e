// The log reader on an arbitrary log image and range (the range from the first 16 bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/os/byte_source.h"
#include "recorder/log.h"
#include "recorder/markers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t range[2] = {0, 0};
  // A short input fills only the front of the range and leaves an empty image: of 10 bytes, 8 set
  // range[0] and 2 the start of range[1], whose rest stays 0.
  const size_t head = size < sizeof range ? size : sizeof range;
  std::memcpy(range, data, head);
  const std::vector<uint8_t> image(data + head, data + size);
  const extract::MemorySource log(image.data(), image.size());

  uint32_t dateCode = 0;
  uint8_t text[extract::kLogTextBytes] = {0};
  extract::t7x_readSeLog(log, dateCode, text);
  extract::t7x_decodeDateCode(dateCode);

  extract::MarkerTable markers{};
  const uint32_t count = extract::t7x_readMarkers(log, range[0], range[1], markers);
  if (count > extract::kMaxMarkers) __builtin_trap();
  // Starts at 1, so zero or one marker compares nothing; equal positions pass.
  for (uint32_t i = 1; i < count; ++i) {
    if (markers[i - 1].position > markers[i].position) __builtin_trap();  // sorted
  }
  std::string chunks;
  extract::t7x_writeMarkerChunks(chunks, markers.data(), static_cast<int32_t>(count));
  // The size computed from the count alone has to match what the writer appended, for a count of 0
  // too.
  if (chunks.size() != extract::t7x_computeMarkerChunkTotalBytes(static_cast<int32_t>(count))) __builtin_trap();
  return 0;
}
