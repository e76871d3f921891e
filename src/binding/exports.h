// The module's exported operations, one file each.
#pragma once

#include <node_api.h>

namespace binding {

napi_value rawExtract(napi_env env, napi_callback_info info);     // raw_extract.cc
napi_value rawExtractT7X(napi_env env, napi_callback_info info);  // raw_extract_t7x.cc
// Returns a Promise and reads on a thread of Node's pool, never on the JavaScript thread.
napi_value describeRecording(napi_env env, napi_callback_info info);  // describe_recording.cc
napi_value hashFile(napi_env env, napi_callback_info info);           // hash_file.cc, a Promise too
napi_value lockFolder(napi_env env, napi_callback_info info);         // folder_lock.cc
napi_value unlockFolder(napi_env env, napi_callback_info info);       // folder_lock.cc

// Sets exports._limits, a frozen { channels, threads, files, cuts, points } (limits.cc). Returns
// false with an exception pending when it could not.
bool attachLimits(napi_env env, napi_value exports);

// Promise-returning splits (split_async.cc); attaches nothing until they exist.
void attachSplitFunctions(napi_env env, napi_value exports);

}  // namespace binding
