/*
 * Fills a RawCall from the positional arguments of a raw call by walking a table whose row index
 * is the argument position. takeRawCall converts the values in that order and stops at the first
 * that fails, with a JavaScript error pending and the earlier members already written.
 */
#include "binding/intake.h"

#include <string>

#include "binding/napi_util.h"

namespace binding {

namespace {

enum class Kind { kNumber, kText };

// kind selects which member pointer is set; the other is nullptr and must not be used.
struct Position {
  const char* name;
  Kind kind;
  int32_t extract::RawCall::*number;
  std::string extract::RawCall::*text;
};

// Row order is argument order. log_file_path has to stay last, since kExtract reads just the first
// eight rows.
const Position kPositions[] = {
    {"sample_rate", Kind::kNumber, &extract::RawCall::sampleRate, nullptr},
    {"session_ch", Kind::kNumber, &extract::RawCall::sessionCh, nullptr},
    {"threads", Kind::kNumber, &extract::RawCall::threads, nullptr},
    {"session_files", Kind::kText, nullptr, &extract::RawCall::sessionFiles},
    {"out_files", Kind::kText, nullptr, &extract::RawCall::outFiles},
    {"mono_stereo", Kind::kNumber, &extract::RawCall::monoStereo, nullptr},
    {"time_limit", Kind::kText, nullptr, &extract::RawCall::timeLimit},
    {"selected_ch", Kind::kText, nullptr, &extract::RawCall::selectedCh},
    {"log_file_path", Kind::kText, nullptr, &extract::RawCall::logFilePath},
};

}  // namespace

bool takeRawCall(napi_env env, napi_callback_info info, RawFunction function, extract::RawCall* call) {
  const size_t wanted = function == RawFunction::kExtractT7X ? 9 : 8;
  size_t argc = wanted;
  // Node-API fills slots the caller left out with undefined, so a missing argument fails its
  // conversion below.
  napi_value argv[9] = {nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    napi_throw_error(env, nullptr, "Failed to parse arguments");
    return false;
  }
  for (size_t i = 0; i < wanted; ++i) {
    const Position& position = kPositions[i];
    bool ok;
    if (position.kind == Kind::kNumber) {
      // Fails on non-numbers but not on odd numbers: 2.9 arrives as 2 and NaN as 0.
      ok = napi_get_value_int32(env, argv[i], &(call->*position.number)) == napi_ok;
    } else {
      ok = readString(env, argv[i], &(call->*position.text));
    }
    if (!ok) {
      // extract words every position as a number; extractT7X says "string" for its texts.
      const char* kindWord = function == RawFunction::kExtractT7X && position.kind == Kind::kText ? "string" : "number";
      const std::string message = std::string("Invalid ") + kindWord + " was passed as argument " + position.name;
      napi_throw_error(env, nullptr, message.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace binding
