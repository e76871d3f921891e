// The marker chunks that end every output: a `cue ` chunk with one cue point per marker, then a
// `LIST` chunk of type `adtl` with one `labl` ("Marker <id>") per marker. Ids count from 1.
// With regions, the same `adtl` list also holds one `ltxt` of purpose "rgn " per marker: the
// region from that marker to the next one, the last one's to the end of the output.
//
// The Promise API adds the recording's own markers: the first file's cue points with the `labl`,
// `note`, `ltxt` and `file` entries of its `adtl` list that name them, moved to each output's cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recorder/log.h"

namespace extract {

// Bytes of both chunks for `count` markers (with an `ltxt` each when regions); 0 for none.
uint64_t t7x_computeMarkerChunkTotalBytes(int32_t count, bool regions = false);

// Appends both chunks (exactly t7x_computeMarkerChunkTotalBytes(count, regions) bytes) to out;
// nothing for a count of 0 or less. The markers are sorted; outputFrames, the output's length,
// ends the last region. A region longer than 32 bits can say is given the longest length it can.
void t7x_writeMarkerChunks(std::string& out, const t7x_marker_t* markers, int32_t count, bool regions = false,
                           uint64_t outputFrames = 0);

// A cue point of the recording's first file.
struct SourceCuePoint {
  uint32_t id = 0;
  uint32_t position = 0;  // its sample offset: frames from the recording's first frame
  uint32_t span = 0;      // the longest `ltxt` sample length that names it: the region it starts
  bool named = true;      // false: an earlier point holds its id, so no entry names this one
};

// An `adtl` entry that names a cue point: `labl`, `note` and `file` hold the point's id and then
// their text or data; `ltxt` the id, a sample length, then purpose, language fields and text.
struct AdtlEntry {
  char kind[4] = {};
  uint32_t cueId = 0;
  uint32_t sampleLength = 0;  // `ltxt` only
  std::string tail;           // the body behind the id (`ltxt`: behind the length), as stored
};

struct SourceMarkers {
  std::vector<SourceCuePoint> points;  // by position; the cue chunk's order among equal ones
  std::vector<AdtlEntry> entries;      // in the list's order, each naming a named point
};

// The cue points of a `cue ` body and the entries of a `LIST` body of type `adtl` (either may be
// empty). Any bytes: a count or size past its body reads what the body holds, an entry that names
// no point or is too short for its fields is left out, and the work is linear in the bodies' size
// but for one sort. An odd-sized entry is followed by its pad byte, or by the next entry where the
// writer left the pad out.
SourceMarkers t7x_parseSourceMarkers(const std::string& cueBody, const std::string& adtlBody);

// t7x_writeMarkerChunks for an output holding frames [cutStart, cutEnd) of a recording with its
// own markers: the log's markers as that writes them (ids 1 to count, their labels and regions
// first in the list), and the source's points that lie in the cut, or whose region reaches into
// it, moved by the cut's start (a region that starts before the cut to its first frame, one that
// runs past it cut at its end). A source point keeps its id unless the log's markers hold it, when
// it takes the lowest one free above them. The cue points are in position order, the log's first
// among equal ones. The list holds the log's labels, the source's labels, the log's regions, then
// the source's other entries, the source's in their own order: common readers take the labels
// only up to the first entry of another kind. Nothing when neither has a marker in the cut.
void t7x_writeMergedMarkerChunks(std::string& out, const t7x_marker_t* markers, int32_t count, bool regions,
                                 const SourceMarkers& source, uint64_t cutStart, uint64_t cutEnd);

}  // namespace extract
