// _readLogMarkers(path): a Promise of the recorder log's marker positions (recorder/log.h), sorted,
// in frames from the start of the recording, as an array of numbers; read on a thread of Node's
// pool.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "recorder/log.h"

namespace binding {

namespace {

bool makePositions(napi_env env, const std::vector<uint32_t>& positions, napi_value* result) {
  if (!check(env, napi_create_array_with_length(env, positions.size(), result), "napi_create_array_with_length")) {
    return false;
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    napi_value position = nullptr;
    if (!check(env, napi_create_uint32(env, positions[i], &position), "napi_create_uint32") ||
        !check(env, napi_set_element(env, *result, static_cast<uint32_t>(i), position), "napi_set_element")) {
      return false;
    }
  }
  return true;
}

}  // namespace

napi_value readLogMarkers(napi_env env, napi_callback_info info) {
  std::string path;
  if (!takePathArgument(env, info, &path)) return nullptr;
  auto positions = std::make_shared<std::vector<uint32_t>>();
  napi_value promise = nullptr;
  const bool queued = runAsync(
      env, "extract:readLogMarkers", [path, positions] { *positions = extract::t7x_readLogMarkerPositions(path); },
      [positions](napi_env mainEnv, napi_value* out) { return makePositions(mainEnv, *positions, out); }, &promise);
  return queued ? promise : nullptr;
}

}  // namespace binding
