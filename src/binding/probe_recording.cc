// _probeRecording(path): a Promise of what a recording file says about itself (recorder/probe.h),
// read on a thread of Node's pool (a walk over its chunk headers and the bext and iXML bodies).
//
// { path, container: 'RIFF' | 'RF64' | 'BW64', formatTag, sampleFormat: 'pcm' | 'float',
//   bitsPerSample, sampleRate, channels, blockAlign, channelMask, dataOffset, dataBytes,
//   dataRunsToEnd, dataSizeField, dataDeclaredBytes: number | null, strayAfterData: number | null,
//   frames, bext: Buffer | null, ixml: Buffer | null, fileBytes,
//   chunks: { fmt, bext, ixml, cue, adtl, info: [bodyOffset, size] | null, others: [id, ...] } }:
// dataSizeField is the data header's 32-bit size, dataDeclaredBytes the size it (or ds64) declares
// (null for 0 or unknown), strayAfterData where bytes behind the data chunk name no chunk (null:
// nowhere), so that a size the audio does not match can be told; fileBytes and the chunks' places go back to the split with the file, so that the engine reads
// where the probe found things; `others` names the chunks the walk keeps nothing of.
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

bool setNumberOrNull(napi_env env, napi_value object, const char* name, std::optional<uint64_t> number) {
  if (number) return setNumber(env, object, name, double(*number));
  napi_value value = nullptr;
  return check(env, napi_get_null(env, &value), "napi_get_null") && setValue(env, object, name, value);
}

// [bodyOffset, size], or null.
bool setChunk(napi_env env, napi_value object, const char* name, const std::optional<extract::ChunkHeader>& chunk) {
  napi_value value = nullptr;
  if (!chunk) return check(env, napi_get_null(env, &value), "napi_get_null") && setValue(env, object, name, value);
  napi_value offset = nullptr;
  napi_value size = nullptr;
  return check(env, napi_create_array_with_length(env, 2, &value), "napi_create_array_with_length") &&
         check(env, napi_create_double(env, double(chunk->bodyOffset), &offset), "napi_create_double") &&
         check(env, napi_create_double(env, chunk->size, &size), "napi_create_double") &&
         check(env, napi_set_element(env, value, 0, offset), "napi_set_element") &&
         check(env, napi_set_element(env, value, 1, size), "napi_set_element") && setValue(env, object, name, value);
}

// The ids as latin1 strings: an id is any four bytes.
bool setIds(napi_env env, napi_value object, const char* name, const std::vector<std::string>& ids) {
  napi_value array = nullptr;
  if (!check(env, napi_create_array_with_length(env, ids.size(), &array), "napi_create_array_with_length")) return false;
  for (size_t i = 0; i < ids.size(); ++i) {
    napi_value id = nullptr;
    if (!check(env, napi_create_string_latin1(env, ids[i].data(), ids[i].size(), &id), "napi_create_string_latin1") ||
        !check(env, napi_set_element(env, array, static_cast<uint32_t>(i), id), "napi_set_element")) {
      return false;
    }
  }
  return setValue(env, object, name, array);
}

bool setChunks(napi_env env, napi_value object, const extract::ChunkLayout& layout) {
  napi_value chunks = nullptr;
  return check(env, napi_create_object(env, &chunks), "napi_create_object") &&
         setChunk(env, chunks, "fmt", layout.fmt) && setChunk(env, chunks, "bext", layout.bext) &&
         setChunk(env, chunks, "ixml", layout.ixml) && setChunk(env, chunks, "cue", layout.cue) &&
         setChunk(env, chunks, "adtl", layout.adtl) && setChunk(env, chunks, "info", layout.info) &&
         setIds(env, chunks, "others", layout.others) && setValue(env, object, "chunks", chunks);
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
         setBoolean(env, *out, "dataRunsToEnd", p.dataRunsToEnd) &&
         setNumber(env, *out, "dataSizeField", p.chunks.data.declaredSize) &&
         setNumberOrNull(env, *out, "dataDeclaredBytes", p.chunks.data.declaredBytes) &&
         setNumberOrNull(env, *out, "strayAfterData",
                         p.chunks.strayAfterData ? std::optional<uint64_t>(p.chunks.strayAfterData) : std::nullopt) &&
         setNumber(env, *out, "frames", double(p.frames)) &&
         setBody(env, *out, "bext", p.bext) && setBody(env, *out, "ixml", p.ixml) &&
         setNumber(env, *out, "fileBytes", double(p.fileBytes)) && setChunks(env, *out, p.chunks);
}

}  // namespace

napi_value probeRecording(napi_env env, napi_callback_info info) {
  std::string path;
  if (!takePathArgument(env, info, &path)) return nullptr;
  auto probe = std::make_shared<extract::RecordingProbe>();
  napi_value promise = nullptr;
  const bool queued = runAsync(
      env, "extract:probeRecording", [path, probe] { *probe = extract::t7x_probeRecordingFile(path); },
      [path, probe](napi_env mainEnv, napi_value* out) { return makeProbe(mainEnv, path, *probe, out); }, &promise);
  return queued ? promise : nullptr;
}

}  // namespace binding
