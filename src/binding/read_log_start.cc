// _readLogStart(path): a Promise of when the recording started by its log (recorder/log.h), as
// { year, month, day, hour, minute, second }, the fields as the log holds them (none checked);
// read on a thread of Node's pool.
#include <memory>
#include <string>
#include <utility>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "recorder/log.h"

namespace binding {

namespace {

bool makeStart(napi_env env, const extract::DateTime& start, napi_value* result) {
  if (!check(env, napi_create_object(env, result), "napi_create_object")) return false;
  const std::pair<const char*, int32_t> fields[] = {{"year", start.year},  {"month", start.month},
                                                    {"day", start.day},    {"hour", start.hour},
                                                    {"minute", start.minute}, {"second", start.second}};
  for (const auto& [name, value] : fields) {
    if (!setNumber(env, *result, name, value)) return false;
  }
  return true;
}

}  // namespace

napi_value readLogStart(napi_env env, napi_callback_info info) {
  std::string path;
  if (!takePathArgument(env, info, &path)) return nullptr;
  auto start = std::make_shared<extract::DateTime>();
  napi_value promise = nullptr;
  const bool queued = runAsync(
      env, "extract:readLogStart", [path, start] { *start = extract::t7x_readLogStart(path); },
      [start](napi_env mainEnv, napi_value* out) { return makeStart(mainEnv, *start, out); }, &promise);
  return queued ? promise : nullptr;
}

}  // namespace binding
