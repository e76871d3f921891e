// The JavaScript value of a finished split or scan.
#pragma once

#include <node_api.h>

#include "common/job/job.h"

namespace binding {

// A split: { files: [{ channel, path, frames, bytes, peakDb, rmsDb, silent }],
//            skipped: [{ channel, peakDb, rmsDb, silent }], frames, seconds }
// A scan:  { channels: [{ channel, peakDb, rmsDb, silent, envelope: [[min, max], ...] }], frames, seconds }
// Levels are null where the sample format is not one the meter reads. Returns false with an
// exception pending when a value could not be made.
bool makeSplitResult(napi_env env, const extract::SplitJob& job, const extract::JobResult& result, napi_value* out);

}  // namespace binding
