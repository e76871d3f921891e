// extract(sample_rate, session_ch, threads, session_files, out_files, mono_stereo, time_limit,
//         selected_ch): splits a session on the calling thread.
#include "binding/exports.h"
#include "binding/intake.h"
#include "binding/napi_util.h"
#include "session/session.h"

namespace binding {

napi_value rawExtract(napi_env env, napi_callback_info info) {
  extract::RawCall call;
  if (!takeRawCall(env, info, RawFunction::kExtract, &call)) return nullptr;
  runGuarded(env, [&] { extract::runSessionJob(extract::jobFromRawCall(call)); });
  return nullptr;  // Node-API turns a null result into undefined
}

}  // namespace binding
