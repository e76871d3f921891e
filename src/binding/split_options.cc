#include "binding/split_options.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "binding/napi_util.h"

namespace binding {

namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

bool refuse(napi_env env, bool range, const std::string& message) {
  if (range) {
    napi_throw_range_error(env, nullptr, message.c_str());
  } else {
    napi_throw_type_error(env, nullptr, message.c_str());
  }
  return false;
}

bool field(napi_env env, napi_value object, const char* name, napi_value* value) {
  return check(env, napi_get_named_property(env, object, name, value), "napi_get_named_property");
}

bool isUndefined(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return type == napi_undefined;
}

// A whole number within [min, max], as a double (safe up to 2^53).
bool takeWhole(napi_env env, napi_value value, const char* name, double min, double max, double* out) {
  double number = 0;
  if (napi_get_value_double(env, value, &number) != napi_ok) {
    return refuse(env, false, std::string(name) + ": expected a number");
  }
  if (!(number >= min && number <= max) || std::floor(number) != number) {
    return refuse(env, true, std::string(name) + ": expected a whole number from " + std::to_string(int64_t(min)) +
                                 " to " + std::to_string(int64_t(max)));
  }
  *out = number;
  return true;
}

bool takeInt32Field(napi_env env, napi_value object, const char* name, int32_t min, int32_t max, int32_t* out) {
  napi_value value = nullptr;
  double number = 0;
  if (!field(env, object, name, &value) || !takeWhole(env, value, name, min, max, &number)) return false;
  *out = static_cast<int32_t>(number);
  return true;
}

bool takeFrameField(napi_env env, napi_value object, const char* name, uint64_t* out) {
  napi_value value = nullptr;
  double number = 0;
  if (!field(env, object, name, &value) || !takeWhole(env, value, name, 0, kMaxSafeInteger, &number)) return false;
  *out = static_cast<uint64_t>(number);
  return true;
}

bool takeBoolField(napi_env env, napi_value object, const char* name, bool* out) {
  napi_value value = nullptr;
  if (!field(env, object, name, &value)) return false;
  if (isUndefined(env, value)) return true;
  if (napi_get_value_bool(env, value, out) != napi_ok) return refuse(env, false, std::string(name) + ": expected a boolean");
  return true;
}

bool takeStringField(napi_env env, napi_value object, const char* name, bool optional, std::string* out) {
  napi_value value = nullptr;
  if (!field(env, object, name, &value)) return false;
  if (optional && isUndefined(env, value)) return true;
  if (!readString(env, value, out)) return refuse(env, false, std::string(name) + ": expected a string");
  return true;
}

bool takeOptionalBoolField(napi_env env, napi_value object, const char* name, bool* out) {
  napi_value value = nullptr;
  if (!field(env, object, name, &value)) return false;
  if (isUndefined(env, value)) return true;
  if (napi_get_value_bool(env, value, out) != napi_ok) return refuse(env, false, std::string(name) + ": expected a boolean");
  return true;
}

// Calls each(index, element) for every element of the array field `name`.
template <typename Each>
bool forEachElement(napi_env env, napi_value object, const char* name, uint32_t maxLength, Each each) {
  napi_value array = nullptr;
  bool isArray = false;
  if (!field(env, object, name, &array) || !check(env, napi_is_array(env, array, &isArray), "napi_is_array")) {
    return false;
  }
  if (!isArray) return refuse(env, false, std::string(name) + ": expected an array");
  uint32_t length = 0;
  if (!check(env, napi_get_array_length(env, array, &length), "napi_get_array_length")) return false;
  if (length > maxLength) {
    return refuse(env, true, std::string(name) + ": at most " + std::to_string(maxLength) + " entries");
  }
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    if (!check(env, napi_get_element(env, array, i, &element), "napi_get_element")) return false;
    if (!each(i, element)) return false;
  }
  return true;
}

// { channel, path, ixml? }: channel is checked against the selection by the engine.
bool takePlannedOutput(napi_env env, const std::string& label, uint32_t i, napi_value value, int32_t channels,
                       extract::PlannedOutput* out) {
  const std::string name = label + "outputs[" + std::to_string(i) + "]";
  napi_valuetype type = napi_undefined;
  if (!check(env, napi_typeof(env, value, &type), "napi_typeof")) return false;
  if (type != napi_object) return refuse(env, false, name + ": expected an object");
  if (!takeInt32Field(env, value, "channel", 1, channels, &out->channel) ||
      !takeStringField(env, value, "path", false, &out->path)) {
    return false;
  }
  napi_value ixml = nullptr;
  if (!field(env, value, "ixml", &ixml)) return false;
  if (isUndefined(env, ixml)) return true;
  bool isBuffer = false;
  void* data = nullptr;
  size_t length = 0;
  if (!check(env, napi_is_buffer(env, ixml, &isBuffer), "napi_is_buffer")) return false;
  if (!isBuffer) return refuse(env, false, name + ".ixml: expected a Buffer");
  if (!check(env, napi_get_buffer_info(env, ixml, &data, &length), "napi_get_buffer_info")) return false;
  out->ixml.emplace(static_cast<const char*>(data), length);
  return true;
}

// levels (a boolean, default true), silenceDb (a finite number), skipSilent (a boolean) and points
// (envelope pairs), all optional.
bool takeLevelOptions(napi_env env, napi_value options, extract::SplitJob* job) {
  napi_value value = nullptr;
  job->measureLevels = true;
  if (!field(env, options, "levels", &value)) return false;
  if (!isUndefined(env, value) && napi_get_value_bool(env, value, &job->measureLevels) != napi_ok) {
    return refuse(env, false, "levels: expected a boolean");
  }
  if (!field(env, options, "silenceDb", &value)) return false;
  if (!isUndefined(env, value)) {
    if (napi_get_value_double(env, value, &job->silenceDb) != napi_ok) {
      return refuse(env, false, "silenceDb: expected a number");
    }
    if (!std::isfinite(job->silenceDb)) return refuse(env, true, "silenceDb: expected a finite number");
  }
  if (!field(env, options, "skipSilent", &value)) return false;
  if (!isUndefined(env, value) && napi_get_value_bool(env, value, &job->skipSilent) != napi_ok) {
    return refuse(env, false, "skipSilent: expected a boolean");
  }
  if (!field(env, options, "points", &value)) return false;
  if (!isUndefined(env, value)) {
    double points = 0;
    if (!takeWhole(env, value, "points", 1, extract::kMaxEnvelopePoints, &points)) return false;
    job->envelopePoints = static_cast<uint32_t>(points);
  }
  return true;
}

// outputs: optional; [{ channel, path, ixml? }].
bool takePlannedOutputs(napi_env env, napi_value object, const std::string& label, int32_t channels,
                        std::vector<extract::PlannedOutput>* planned) {
  napi_value outputs = nullptr;
  if (!field(env, object, "outputs", &outputs)) return false;
  if (isUndefined(env, outputs)) return true;
  return forEachElement(env, object, "outputs", extract::kMaxChannels, [&](uint32_t i, napi_value v) {
    planned->emplace_back();
    return takePlannedOutput(env, label, i, v, channels, &planned->back());
  });
}

// A cut's name is the folder its outputs go into: one path component.
bool isFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// cuts: optional; [{ name, startFrame, endFrame, outputs }], outputs as the job's.
bool takeCuts(napi_env env, napi_value options, extract::SplitJob* job) {
  napi_value cuts = nullptr;
  if (!field(env, options, "cuts", &cuts)) return false;
  if (isUndefined(env, cuts)) return true;
  return forEachElement(env, options, "cuts", extract::kMaxCuts, [&](uint32_t i, napi_value cut) {
    const std::string label = "cuts[" + std::to_string(i) + "]";
    napi_valuetype type = napi_undefined;
    if (!check(env, napi_typeof(env, cut, &type), "napi_typeof")) return false;
    if (type != napi_object) return refuse(env, false, label + ": expected an object");
    extract::JobCut taken;
    if (!takeStringField(env, cut, "name", false, &taken.name) ||
        !takeFrameField(env, cut, "startFrame", &taken.startFrame) ||
        !takeFrameField(env, cut, "endFrame", &taken.endFrame)) {
      return false;
    }
    if (!isFolderName(taken.name)) return refuse(env, true, label + ".name: expected a folder name");
    if (!takePlannedOutputs(env, cut, label + ".", job->channels, &taken.planned)) return false;
    if (taken.endFrame <= taken.startFrame) return refuse(env, true, label + ".endFrame: expected a frame after startFrame");
    job->cuts.push_back(std::move(taken));
    return true;
  });
}

}  // namespace

bool takeSplitOptions(napi_env env, napi_value options, extract::SplitJob* job) {
  napi_valuetype type = napi_undefined;
  if (!check(env, napi_typeof(env, options, &type), "napi_typeof")) return false;
  if (type != napi_object) return refuse(env, false, "options: expected an object");
  job->faithfulMetadata = true;

  const bool filesOk = forEachElement(env, options, "files", extract::kMaxInputFiles, [&](uint32_t i, napi_value v) {
    job->files.emplace_back();
    if (readString(env, v, &job->files.back())) return true;
    return refuse(env, false, "files[" + std::to_string(i) + "]: expected a string");
  });
  if (!filesOk) return false;
  if (!takeStringField(env, options, "outPrefix", false, &job->outPrefix)) return false;
  if (!takeInt32Field(env, options, "sampleRate", 1, INT32_MAX, &job->sampleRate)) return false;
  if (!takeInt32Field(env, options, "channels", 1, extract::kMaxChannels, &job->channels)) return false;
  if (!takeInt32Field(env, options, "threads", 1, extract::kMaxThreads, &job->threads)) return false;

  const bool selectOk = forEachElement(env, options, "select", extract::kMaxChannels, [&](uint32_t, napi_value v) {
    double channel = 0;
    if (!takeWhole(env, v, "select", 1, job->channels, &channel)) return false;
    job->flags[static_cast<size_t>(channel) - 1] = 1;
    return true;
  });
  if (!selectOk) return false;

  if (!takeFrameField(env, options, "startFrame", &job->startFrame)) return false;
  if (!takeFrameField(env, options, "endFrame", &job->endFrame)) return false;
  if (job->endFrame < job->startFrame) return refuse(env, true, "endFrame: expected a frame after startFrame");
  if (!takeStringField(env, options, "log", true, &job->logPath) ||
      !takeOptionalBoolField(env, options, "durable", &job->durable) ||
      !takeOptionalBoolField(env, options, "makeFolders", &job->makeFolders) ||
      !takeBoolField(env, options, "regions", &job->regions)) {
    return false;
  }

  return takeLevelOptions(env, options, job) && takePlannedOutputs(env, options, "", job->channels, &job->planned) &&
         takeCuts(env, options, job);
}

}  // namespace binding
