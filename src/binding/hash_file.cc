// _hashFile(path): a Promise of { bytes, xxh64 }, the file read whole and hashed on a thread of
// Node's pool; the one XXH64 of the package, also for what the JavaScript side verifies.
#include <memory>
#include <string>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "common/job/input_hashes.h"
#include "common/xxh64.h"

namespace binding {

napi_value hashFile(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  if (!check(env, napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr), "napi_get_cb_info")) return nullptr;
  auto path = std::make_shared<std::string>();
  if (argc < 1 || !readString(env, arg, path.get())) {
    napi_throw_type_error(env, nullptr, "path: expected a string");
    return nullptr;
  }
  // The system would take the path up to the NUL: another file than the one named.
  if (path->find('\0') != std::string::npos) {
    napi_throw_type_error(env, nullptr, "path: a path must not contain a NUL character");
    return nullptr;
  }
  auto hashed = std::make_shared<extract::FileHash>();
  const auto settle = [hashed](napi_env e, napi_value* out) {
    return check(e, napi_create_object(e, out), "napi_create_object") &&
           setNumber(e, *out, "bytes", double(hashed->bytes)) &&
           setString(e, *out, "xxh64", extract::hexDigest(hashed->xxh64));
  };
  napi_value promise = nullptr;
  const bool queued = runAsync(
      env, "extract:hashFile", [path, hashed] { *hashed = extract::hashFile(*path); }, settle, &promise);
  return queued ? promise : nullptr;
}

}  // namespace binding
