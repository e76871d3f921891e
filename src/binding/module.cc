// Module registration: lists the exports, nothing more.
#include <node_api.h>

#include "binding/exports.h"

namespace {

// Reports failure through a pending JavaScript exception, not a return value, so Init has nothing
// to test.
void attach(napi_env env, napi_value exports, const char* name, napi_callback callback) {
  napi_value function = nullptr;
  // No name: the function objects are anonymous.
  if (napi_create_function(env, nullptr, 0, callback, nullptr, &function) != napi_ok) {
    napi_throw_error(env, nullptr, "Unable to wrap native function");
    return;
  }
  if (napi_set_named_property(env, exports, name, function) != napi_ok) {
    napi_throw_error(env, nullptr, "Unable to populate exports");
  }
}

napi_value Init(napi_env env, napi_value exports) {
  attach(env, exports, "extract", binding::rawExtract);
  attach(env, exports, "extractT7X", binding::rawExtractT7X);
  binding::attachSplitFunctions(env, exports);
  attach(env, exports, "_describeRecording", binding::describeRecording);
  attach(env, exports, "_hashFile", binding::hashFile);
  attach(env, exports, "_lockFolder", binding::lockFolder);
  attach(env, exports, "_unlockFolder", binding::unlockFolder);
  binding::attachLimits(env, exports);
  return exports;
}

}  // namespace

extern "C" {

// Node finds this symbol by its exact name when it loads the addon, hence the C linkage and the
// export. The object returned becomes the module's exports.
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) { return Init(env, exports); }

#if !defined(__APPLE__)
// Node reads this before it calls the registration function, to learn which Node-API version the
// addon was built for. Where the symbol is absent, Node assumes its default version.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return NAPI_VERSION; }
#endif

}  // extern "C"
