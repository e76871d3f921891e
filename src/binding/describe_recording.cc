// _describeRecording({ files, log? }): a Promise of all that lib/ plans a recording's split or scan
// from, read in one trip to a thread of Node's pool: { probes, logStart?, logMarkers? }. No files
// reads the log alone.
//
// probes: one a file, in order, what it says about itself (recorder/probe.h):
// { path, container: 'RIFF' | 'RF64' | 'BW64', formatTag, sampleFormat: 'pcm' | 'float',
//   bitsPerSample, sampleRate, channels, blockAlign, channelMask, dataOffset, dataBytes,
//   dataRunsToEnd, dataSizeField, dataDeclaredBytes: number | null, strayAfterData: number | null,
//   ds64TooShort: number | null, frames, bext: Buffer | null, ixml: Buffer | null, fileBytes,
//   chunks: { fmt, bext, ixml, cue, adtl, info: [bodyOffset, size] | null, others: [id, ...] } }:
// dataSizeField is the data header's 32-bit size, dataDeclaredBytes the size it (or ds64) declares
// (null for 0 or unknown), strayAfterData where bytes behind the data chunk name no chunk (null:
// nowhere), ds64TooShort the body size of an RF64/BW64 ds64 chunk too short to hold the data size
// (null: none such), so that a size the audio does not match can be told; fileBytes and the chunks' places
// go back to the split with the file, so that the engine reads where the probe found things;
// `others` names the chunks the walk keeps nothing of. A file that cannot be probed rejects.
//
// With a log (recorder/log.h): logStart, when the recording started by it, as
// { year, month, day, hour, minute, second } as the log holds them (none checked), or null when it
// cannot be read (the engine names why); logMarkers, its marker positions, sorted, in frames from
// the start, or the Error that reading them met: only a split at the markers needs them.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/exports.h"
#include "binding/napi_util.h"
#include "common/job/job.h"
#include "recorder/log.h"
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
  return check(env, napi_create_buffer_copy(env, body->size(), body->data(), &data, &value),
               "napi_create_buffer_copy") &&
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
  if (!check(env, napi_create_array_with_length(env, ids.size(), &array), "napi_create_array_with_length"))
    return false;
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

// The body size of a ds64 chunk too short to hold the data size; none when there is none such.
std::optional<uint64_t> ds64TooShort(const extract::ChunkLayout& layout) {
  if (!layout.ds64 || layout.ds64DataSize) return std::nullopt;
  return layout.ds64->size;
}

bool makeProbe(napi_env env, const std::string& path, const extract::RecordingProbe& p, napi_value* out) {
  return check(env, napi_create_object(env, out), "napi_create_object") && setString(env, *out, "path", path) &&
         setString(env, *out, "container", containerName(p.form)) && setNumber(env, *out, "formatTag", p.formatTag) &&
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
         setNumberOrNull(env, *out, "ds64TooShort", ds64TooShort(p.chunks)) &&
         setNumber(env, *out, "frames", double(p.frames)) && setBody(env, *out, "bext", p.bext) &&
         setBody(env, *out, "ixml", p.ixml) && setNumber(env, *out, "fileBytes", double(p.fileBytes)) &&
         setChunks(env, *out, p.chunks);
}

bool makeStart(napi_env env, const extract::DateTime& start, napi_value* result) {
  if (!check(env, napi_create_object(env, result), "napi_create_object")) return false;
  const std::pair<const char*, int32_t> fields[] = {{"year", start.year},     {"month", start.month},
                                                    {"day", start.day},       {"hour", start.hour},
                                                    {"minute", start.minute}, {"second", start.second}};
  for (const auto& [name, value] : fields) {
    if (!setNumber(env, *result, name, value)) return false;
  }
  return true;
}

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

// What the work thread reads; the JavaScript values are made from it on the JavaScript thread.
struct Description {
  std::vector<std::string> files;
  std::optional<std::string> log;
  std::vector<extract::RecordingProbe> probes;
  std::optional<extract::DateTime> logStart;  // none: the log's start could not be read
  std::vector<uint32_t> logMarkers;
  std::exception_ptr markersFailure;
};

void readDescription(Description* d) {
  for (const std::string& file : d->files) d->probes.push_back(extract::t7x_probeRecordingFile(file));
  if (!d->log) return;
  try {
    d->logStart = extract::t7x_readLogStart(*d->log);
  } catch (...) {
    d->logStart.reset();
  }
  try {
    d->logMarkers = extract::t7x_readLogMarkerPositions(*d->log);
  } catch (...) {
    d->markersFailure = std::current_exception();
  }
}

bool makeDescription(napi_env env, const Description& d, napi_value* out) {
  napi_value probes = nullptr;
  if (!check(env, napi_create_object(env, out), "napi_create_object") ||
      !check(env, napi_create_array_with_length(env, d.probes.size(), &probes), "napi_create_array_with_length")) {
    return false;
  }
  for (size_t i = 0; i < d.probes.size(); ++i) {
    napi_value probe = nullptr;
    if (!makeProbe(env, d.files[i], d.probes[i], &probe) ||
        !check(env, napi_set_element(env, probes, static_cast<uint32_t>(i), probe), "napi_set_element")) {
      return false;
    }
  }
  if (!setValue(env, *out, "probes", probes)) return false;
  if (!d.log) return true;
  napi_value start = nullptr;
  napi_value markers = nullptr;
  if (d.logStart ? !makeStart(env, *d.logStart, &start) : !check(env, napi_get_null(env, &start), "napi_get_null")) {
    return false;
  }
  if (d.markersFailure) {
    markers = makeErrorFrom(env, d.markersFailure);
    if (!markers) return false;
  } else if (!makePositions(env, d.logMarkers, &markers)) {
    return false;
  }
  return setValue(env, *out, "logStart", start) && setValue(env, *out, "logMarkers", markers);
}

// { files: [path, ...], log: path | undefined }, as lib/inputs.js makes it.
bool takeRequest(napi_env env, napi_callback_info info, Description* d) {
  size_t argc = 1;
  napi_value request = nullptr;
  napi_valuetype type = napi_undefined;
  if (!check(env, napi_get_cb_info(env, info, &argc, &request, nullptr, nullptr), "napi_get_cb_info")) return false;
  if (argc < 1 || !check(env, napi_typeof(env, request, &type), "napi_typeof") || type != napi_object) {
    napi_throw_type_error(env, nullptr, "request: expected an object { files, log }");
    return false;
  }
  napi_value files = nullptr;
  napi_value log = nullptr;
  bool isArray = false;
  uint32_t length = 0;
  if (!check(env, napi_get_named_property(env, request, "files", &files), "napi_get_named_property") ||
      !check(env, napi_is_array(env, files, &isArray), "napi_is_array")) {
    return false;
  }
  if (isArray && !check(env, napi_get_array_length(env, files, &length), "napi_get_array_length")) return false;
  if (!isArray || length > extract::kMaxInputFiles) {
    const std::string message =
        "files: expected an array of at most " + std::to_string(extract::kMaxInputFiles) + " paths";
    napi_throw_type_error(env, nullptr, message.c_str());
    return false;
  }
  for (uint32_t i = 0; i < length; ++i) {
    napi_value file = nullptr;
    d->files.emplace_back();
    if (!check(env, napi_get_element(env, files, i, &file), "napi_get_element")) return false;
    if (!readString(env, file, &d->files.back())) {
      napi_throw_type_error(env, nullptr, ("files[" + std::to_string(i) + "]: expected a string").c_str());
      return false;
    }
  }
  if (!check(env, napi_get_named_property(env, request, "log", &log), "napi_get_named_property") ||
      !check(env, napi_typeof(env, log, &type), "napi_typeof")) {
    return false;
  }
  if (type == napi_undefined) return true;
  d->log.emplace();
  if (readString(env, log, &*d->log)) return true;
  napi_throw_type_error(env, nullptr, "log: expected a string");
  return false;
}

}  // namespace

napi_value describeRecording(napi_env env, napi_callback_info info) {
  auto description = std::make_shared<Description>();
  if (!takeRequest(env, info, description.get())) return nullptr;
  napi_value promise = nullptr;
  const auto settle = [description](napi_env settleEnv, napi_value* out) {
    return makeDescription(settleEnv, *description, out);
  };
  const bool queued = runAsync(
      env, "extract:describeRecording", [description] { readDescription(description.get()); }, settle, &promise);
  return queued ? promise : nullptr;
}

}  // namespace binding
