// Promise-returning splits with progress and cancel.
#include "binding/exports.h"

namespace binding {

void attachSplitFunctions(napi_env, napi_value) {}

}  // namespace binding
