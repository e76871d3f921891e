// _readLogStart(path): when the recording started by its log (recorder/log.h), as
// { year, month, day, hour, minute, second }, the fields as the log holds them (none checked).
#include <string>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "recorder/log.h"

namespace binding {

napi_value readLogStart(napi_env env, napi_callback_info info) {
  std::string path;
  if (!takePathArgument(env, info, &path)) return nullptr;
  extract::DateTime start{};
  if (!runGuarded(env, [&] { start = extract::t7x_readLogStart(path); })) return nullptr;
  napi_value result = nullptr;
  if (!check(env, napi_create_object(env, &result), "napi_create_object")) return nullptr;
  const std::pair<const char*, int32_t> fields[] = {{"year", start.year},  {"month", start.month},
                                                    {"day", start.day},    {"hour", start.hour},
                                                    {"minute", start.minute}, {"second", start.second}};
  for (const auto& [name, value] : fields) {
    if (!setNumber(env, result, name, value)) return nullptr;
  }
  return result;
}

}  // namespace binding
