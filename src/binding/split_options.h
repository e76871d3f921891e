// Intake of the Promise API: the plain options object that lib/ builds from the caller's
// options, copied into a SplitJob.
#pragma once

#include <node_api.h>

#include "common/job/job.h"

namespace binding {

// Reads { files, outPrefix, sampleRate, channels, select, startFrame, endFrame, threads, log?,
// levels, silenceDb, skipSilent, points, durable, makeFolders, regions, outputs: [{ channel, path, ixml: Buffer | undefined }] | undefined,
// cuts: [{ name, startFrame, endFrame, outputs }] | undefined,
// inputs: [{ bytes, dataOffset, dataBytes, fmt, bext, ixml: [bodyOffset, size] | null }] | undefined }.
// lib/ validates the caller's options in their own terms first and resolves every default; this
// is a shape guard that refuses, with a TypeError or RangeError naming the field, whatever would
// not make a sound job (a field missing among them). Returns false then.
bool takeSplitOptions(napi_env env, napi_value options, extract::SplitJob* job);

}  // namespace binding
