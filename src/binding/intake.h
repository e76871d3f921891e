// Argument intake of the raw functions: converts the positional arguments into a RawCall.
#pragma once

#include <node_api.h>

#include "args/raw_call.h"

namespace binding {

enum class RawFunction { kExtract, kExtractT7X };

// Converts positions 0..7 (8 for extractT7X) in order. On the first failure it throws that
// position's message and returns false; the caller then runs nothing.
bool takeRawCall(napi_env env, napi_callback_info info, RawFunction function, extract::RawCall* call);

}  // namespace binding
