// The marker chunks that end every output: a `cue ` chunk with one cue point per marker, then a
// `LIST` chunk of type `adtl` with one `labl` ("Marker <id>") per marker. Ids count from 1.
// With regions, the same `adtl` list also holds one `ltxt` of purpose "rgn " per marker: the
// region from that marker to the next one, the last one's to the end of the output.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/log.h"

namespace extract {

// Bytes of both chunks for `count` markers (with an `ltxt` each when regions); 0 for none.
uint64_t t7x_computeMarkerChunkTotalBytes(int32_t count, bool regions = false);

// Appends both chunks (exactly t7x_computeMarkerChunkTotalBytes(count, regions) bytes) to out;
// nothing for a count of 0 or less. The markers are sorted; outputFrames, the output's length,
// ends the last region. A region longer than 32 bits can say is given the longest length it can.
void t7x_writeMarkerChunks(std::string& out, const t7x_marker_t* markers, int32_t count, bool regions = false,
                           uint64_t outputFrames = 0);

}  // namespace extract
