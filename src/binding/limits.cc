// The limits of a job, exported frozen as `_limits`, so that lib/ checks the caller's options
// against the numbers the engines hold rather than copies of them. sessionRate: the highest rate
// whose byte rate a session output's header holds.
#include "binding/exports.h"
#include "binding/napi_util.h"
#include "common/job/job.h"
#include "common/kernels/levels.h"
#include "common/wave_form.h"
#include "session/session.h"

namespace binding {

bool attachLimits(napi_env env, napi_value exports) {
  napi_value limits = nullptr;
  if (!check(env, napi_create_object(env, &limits), "napi_create_object")) return false;
  const struct {
    const char* name;
    double value;
  } entries[] = {
      {"channels", extract::kMaxChannels},
      {"threads", extract::kMaxThreads},
      {"files", extract::kMaxInputFiles},
      {"cuts", static_cast<double>(extract::kMaxCuts)},
      {"points", extract::kMaxEnvelopePoints},
      {"sessionRate", static_cast<double>(extract::maxSampleRate(extract::kSessionSampleBytes))},
  };
  for (const auto& entry : entries) {
    if (!setNumber(env, limits, entry.name, entry.value)) return false;
  }
  return check(env, napi_object_freeze(env, limits), "napi_object_freeze") &&
         check(env, napi_set_named_property(env, exports, "_limits", limits), "napi_set_named_property");
}

}  // namespace binding
