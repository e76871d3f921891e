// _readLogMarkers(path): the recorder log's marker positions (recorder/log.h), sorted, in frames
// from the start of the recording, as an array of numbers.
#include <cstdint>
#include <string>
#include <vector>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "recorder/log.h"

namespace binding {

napi_value readLogMarkers(napi_env env, napi_callback_info info) {
  std::string path;
  if (!takePathArgument(env, info, &path)) return nullptr;
  std::vector<uint32_t> positions;
  if (!runGuarded(env, [&] { positions = extract::t7x_readLogMarkerPositions(path); })) return nullptr;
  napi_value result = nullptr;
  if (!check(env, napi_create_array_with_length(env, positions.size(), &result), "napi_create_array_with_length")) {
    return nullptr;
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    napi_value position = nullptr;
    if (!check(env, napi_create_uint32(env, positions[i], &position), "napi_create_uint32") ||
        !check(env, napi_set_element(env, result, static_cast<uint32_t>(i), position), "napi_set_element")) {
      return nullptr;
    }
  }
  return result;
}

}  // namespace binding
