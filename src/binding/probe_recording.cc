// _probeRecording(path): what a recording file says about itself (recorder/probe.h), read on the
// calling thread (a walk over its chunk headers and the bext and iXML bodies).
//
// { path, container: 'RIFF' | 'RF64' | 'BW64', formatTag, sampleFormat: 'pcm' | 'float',
//   bitsPerSample, sampleRate, channels, blockAlign, channelMask, dataOffset, dataBytes,
//   dataRunsToEnd, frames, bext: Buffer | null, ixml: Buffer | null }
#include <optional>
#include <string>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "recorder/probe.h"

namespace binding {

namespace {

const char* containerName(extract::RiffForm form) {
  switch (form) {
    case extract::RiffForm::kRf64: return "RF64";
    case extract::RiffForm::kBw64: return "BW64";
    default: return "RIFF";
  }
}

bool setValue(napi_env env, napi_value object, const char* name, napi_value value) {
  return check(env, napi_set_named_property(env, object, name, value), "napi_set_named_property");
}

bool setNumber(napi_env env, napi_value object, const char* name, double number) {
  napi_value value = nullptr;
  return check(env, napi_create_double(env, number, &value), "napi_create_double") &&
         setValue(env, object, name, value);
}

bool setString(napi_env env, napi_value object, const char* name, const std::string& text) {
  napi_value value = nullptr;
  return check(env, napi_create_string_utf8(env, text.data(), text.size(), &value), "napi_create_string_utf8") &&
         setValue(env, object, name, value);
}

bool setBoolean(napi_env env, napi_value object, const char* name, bool flag) {
  napi_value value = nullptr;
  return check(env, napi_get_boolean(env, flag, &value), "napi_get_boolean") && setValue(env, object, name, value);
}

// A copy of the body as a Buffer, or null.
bool setBody(napi_env env, napi_value object, const char* name, const std::optional<std::string>& body) {
  napi_value value = nullptr;
  if (!body) return check(env, napi_get_null(env, &value), "napi_get_null") && setValue(env, object, name, value);
  void* data = nullptr;
  return check(env, napi_create_buffer_copy(env, body->size(), body->data(), &data, &value), "napi_create_buffer_copy") &&
         setValue(env, object, name, value);
}

bool makeProbe(napi_env env, const std::string& path, const extract::RecordingProbe& p, napi_value* out) {
  return check(env, napi_create_object(env, out), "napi_create_object") && setString(env, *out, "path", path) &&
         setString(env, *out, "container", containerName(p.form)) &&
         setNumber(env, *out, "formatTag", p.formatTag) &&
         setString(env, *out, "sampleFormat", p.sampleFormat == extract::kFormatFloat ? "float" : "pcm") &&
         setNumber(env, *out, "bitsPerSample", p.bitsPerSample) && setNumber(env, *out, "sampleRate", p.sampleRate) &&
         setNumber(env, *out, "channels", p.channels) && setNumber(env, *out, "blockAlign", p.blockAlign) &&
         setNumber(env, *out, "channelMask", p.channelMask) &&
         setNumber(env, *out, "dataOffset", double(p.dataOffset)) &&
         setNumber(env, *out, "dataBytes", double(p.dataBytes)) &&
         setBoolean(env, *out, "dataRunsToEnd", p.dataRunsToEnd) && setNumber(env, *out, "frames", double(p.frames)) &&
         setBody(env, *out, "bext", p.bext) && setBody(env, *out, "ixml", p.ixml);
}

}  // namespace

napi_value probeRecording(napi_env env, napi_callback_info info) {
  std::string path;
  if (!takePathArgument(env, info, &path)) return nullptr;
  extract::RecordingProbe probe;
  const bool read = runGuarded(env, [&] { probe = extract::t7x_probeRecordingFile(path); });
  napi_value result = nullptr;
  if (!read || !makeProbe(env, path, probe, &result)) return nullptr;
  return result;
}

}  // namespace binding
