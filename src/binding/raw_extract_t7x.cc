// extractT7X(the eight arguments of extract, log_file_path): splits a recorder's recording on the
// calling thread.
#include "binding/exports.h"
#include "binding/intake.h"
#include "binding/napi_util.h"
#include "recorder/recorder.h"

namespace binding {

napi_value rawExtractT7X(napi_env env, napi_callback_info info) {
  extract::RawCall call;
  if (takeRawCall(env, info, RawFunction::kExtractT7X, &call)) {
    runGuarded(env, [&] { extract::runRecorderJob(extract::jobFromRawCall(call)); });
  }
  napi_value result = nullptr;
  napi_get_undefined(env, &result);
  return result;
}

}  // namespace binding
