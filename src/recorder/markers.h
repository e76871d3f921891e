// The marker chunks that end every output: a `cue ` chunk with one cue point per marker, then a
// `LIST` chunk of type `adtl` with one `labl` ("Marker <id>") per marker. Ids count from 1.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/log.h"

namespace extract {

// Bytes of both chunks for `count` markers; 0 for none.
uint64_t t7x_computeMarkerChunkTotalBytes(int32_t count);

// Appends both chunks (exactly t7x_computeMarkerChunkTotalBytes(count) bytes) to out; nothing
// for a count of 0 or less.
void t7x_writeMarkerChunks(std::string& out, const t7x_marker_t* markers, int32_t count);

}  // namespace extract
