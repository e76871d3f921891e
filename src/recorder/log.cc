/*
 * Decodes the start time and marker positions out of a recorder log through byte-source reads at
 * fixed offsets. The two path-taking functions open the file themselves and pass zeroed buffers to
 * the source-based readers, so short logs yield zeros rather than leftovers. No state is kept
 * between calls.
 */
#include "recorder/log.h"

#include <algorithm>

#include "common/le.h"

namespace extract {

bool t7x_readSeLog(const ByteSource& log, uint32_t& dateCode, uint8_t (&text)[kLogTextBytes]) {
  uint8_t code[4];
  writeU32LE(code, dateCode);  // bytes the log does not supply keep the caller's value
  const size_t got = log.readAt(kLogDateCodeOffset, code, sizeof code);
  dateCode = readU32LE(code);
  if (got < sizeof code) return false;
  // The count is ignored, so a log ending before or inside the text still returns true.
  log.readAt(kLogTextOffset, text, sizeof text);
  return true;
}

DateTime t7x_decodeDateCode(uint32_t dateCode) {
  DateTime t;
  t.year = static_cast<int32_t>(dateCode >> 25) + 1980;
  t.month = static_cast<int32_t>((dateCode >> 21) & 0x0Fu);
  t.day = static_cast<int32_t>((dateCode >> 16) & 0x1Fu);
  // Low half 0x43D5 gives hour 8, minute 30 and stored second 21, doubled to 42.
  t.hour = static_cast<int32_t>((dateCode >> 11) & 0x1Fu);
  t.minute = static_cast<int32_t>((dateCode >> 5) & 0x3Fu);
  t.second = static_cast<int32_t>(dateCode & 0x1Fu) * 2;
  return t;
}

uint32_t t7x_readMarkers(const ByteSource& log, uint64_t rangeStart, uint64_t rangeEnd, MarkerTable& markers) {
  uint8_t countBytes[4];
  if (log.readAt(kLogMarkerCountOffset, countBytes, sizeof countBytes) < sizeof countBytes) return 0;
  // The clamp keeps slot reads inside table and stored within the marker array.
  const uint32_t count = std::min(readU32LE(countBytes), kMaxMarkers);
  if (count == 0) return 0;

  uint8_t table[kMaxMarkers * 4] = {0};  // slots past the end of the log stay 0
  log.readAt(kLogMarkerTableOffset, table, sizeof table);

  uint32_t stored = 0;
  for (uint32_t slot = 0; slot < count; ++slot) {
    const uint32_t position = readU32LE(table + size_t{slot} * 4);
    // With rangeStart 0, a zero slot below count passes as a marker at frame 0.
    if (rangeStart <= position && position < rangeEnd) {
      markers[stored++].position = static_cast<uint32_t>(position - rangeStart);
    }
  }
  // Only the filled front is sorted; entries beyond the returned count keep the caller's contents.
  std::stable_sort(markers.begin(), markers.begin() + stored,
                   [](const t7x_marker_t& a, const t7x_marker_t& b) { return a.position < b.position; });
  return stored;
}

std::vector<uint32_t> t7x_readLogMarkerPositions(const std::string& path) {
  const InputFile file(path, "log file");
  MarkerTable markers{};
  // The exclusive end 2^32 admits even position 0xFFFFFFFF, so no u32 is filtered out.
  const uint32_t count = t7x_readMarkers(FileSource(file), 0, uint64_t{1} << 32, markers);
  std::vector<uint32_t> positions;
  for (uint32_t i = 0; i < count; ++i) positions.push_back(markers[i].position);
  return positions;
}

DateTime t7x_readLogStart(const std::string& path) {
  const InputFile file(path, "log file");
  uint32_t dateCode = 0;
  uint8_t text[kLogTextBytes] = {0};
  t7x_readSeLog(FileSource(file), dateCode, text);
  return t7x_decodeDateCode(dateCode);
}

}  // namespace extract
