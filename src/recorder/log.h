// The recorder's log file: a fixed layout holding the recording's DOS date code and a table of
// marker positions (sample frames from the start of the recording).
//
//   offset 0     u32  date code (date in the high 16 bits, time in the low 16)
//   offset 20    u32  marker count; above 125 taken as 125
//   offset 1052  500  125 marker slots of u32
//   offset 1536  19   text field (overlaps slots 121..124); read, never interpreted
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/os/byte_source.h"

namespace extract {

constexpr uint64_t kLogDateCodeOffset = 0;
constexpr uint64_t kLogMarkerCountOffset = 20;
constexpr uint64_t kLogMarkerTableOffset = 1052;
constexpr uint64_t kLogTextOffset = 1536;
constexpr size_t kLogTextBytes = 19;
constexpr uint32_t kMaxMarkers = 125;

struct t7x_marker_t {
  uint32_t position;  // sample frames from the first frame of the extracted range
};

using MarkerTable = std::array<t7x_marker_t, kMaxMarkers>;

// Reads the date code and the text field. False when the log holds fewer than 4 bytes; the
// bytes that did arrive are then the low-order bytes of dateCode, the rest keep their value.
bool t7x_readSeLog(const ByteSource& log, uint32_t& dateCode, uint8_t (&text)[kLogTextBytes]);

struct DateTime {
  int32_t year, month, day, hour, minute, second;
};

// DOS date/time fields, none validated: month 0 or 13 comes out as it is.
DateTime t7x_decodeDateCode(uint32_t dateCode);

// Markers with rangeStart <= position < rangeEnd, made relative to rangeStart and sorted
// (ties keep table order). Slots the log does not reach read as 0. Returns how many were stored.
uint32_t t7x_readMarkers(const ByteSource& log, uint64_t rangeStart, uint64_t rangeEnd, MarkerTable& markers);

// Every marker of the log file at `path`, sorted, in frames from the start of the recording.
// A log that cannot be opened or read throws Error naming it ("Unable to open log file ...").
std::vector<uint32_t> t7x_readLogMarkerPositions(const std::string& path);

// The recording's start by the log file at `path`: its date code as the split reads it (bytes
// the log lacks read as 0), decoded. Throws as above.
DateTime t7x_readLogStart(const std::string& path);

}  // namespace extract
