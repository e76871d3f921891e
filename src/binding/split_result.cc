/*
 * Builds the JavaScript object a finished job hands back, from the job and its result.
 * makeSplitResult picks the scan or the split form, and makeRecords turns a list of output records
 * into an array, with setLevels and setEnvelope adding the meter's figures to an item. The helpers
 * return false as soon as a Node-API call fails, and callers chain them with && or ||, so no
 * further value is made after a failure.
 */
#include "binding/split_result.h"

#include <vector>

#include "binding/napi_util.h"
#include "common/xxh64.h"

namespace binding {

namespace {

bool setValue(napi_env env, napi_value object, const char* name, napi_value value) {
  return check(env, napi_set_named_property(env, object, name, value), "napi_set_named_property");
}

// An unmeasured channel gets null for both levels, so a caller can tell it from a measured one;
// silent is a boolean in either case.
bool setLevels(napi_env env, napi_value object, const extract::Levels& levels) {
  napi_value silent = nullptr;
  if (!check(env, napi_get_boolean(env, levels.silent, &silent), "napi_get_boolean")) return false;
  if (!levels.measured) {
    napi_value null = nullptr;
    return check(env, napi_get_null(env, &null), "napi_get_null") && setValue(env, object, "peakDb", null) &&
           setValue(env, object, "rmsDb", null) && setValue(env, object, "silent", silent);
  }
  return setNumber(env, object, "peakDb", levels.peakDb) && setNumber(env, object, "rmsDb", levels.rmsDb) &&
         setValue(env, object, "silent", silent);
}

// [[min, max], ...]
bool setEnvelope(napi_env env, napi_value object, const std::vector<float>& envelope) {
  // The envelope is flat, min and max in turn: six floats make three points, and point 1 is
  // envelope[2] and envelope[3]. An empty one gives an empty array.
  const size_t points = envelope.size() / 2;
  napi_value pairs = nullptr;
  if (!check(env, napi_create_array_with_length(env, points, &pairs), "napi_create_array_with_length")) return false;
  for (size_t p = 0; p < points; ++p) {
    napi_value pair = nullptr;
    napi_value lo = nullptr;
    napi_value hi = nullptr;
    if (!check(env, napi_create_array_with_length(env, 2, &pair), "napi_create_array_with_length") ||
        !check(env, napi_create_double(env, envelope[2 * p], &lo), "napi_create_double") ||
        !check(env, napi_create_double(env, envelope[2 * p + 1], &hi), "napi_create_double") ||
        !check(env, napi_set_element(env, pair, 0, lo), "napi_set_element") ||
        !check(env, napi_set_element(env, pair, 1, hi), "napi_set_element") ||
        !check(env, napi_set_element(env, pairs, static_cast<uint32_t>(p), pair), "napi_set_element")) {
      return false;
    }
  }
  return setValue(env, object, "envelope", pairs);
}

// [{ path, offset, bytes, xxh64 }], one per input file.
bool setInputHashes(napi_env env, napi_value object, const std::vector<extract::InputHash>& inputs) {
  napi_value list = nullptr;
  if (!check(env, napi_create_array_with_length(env, inputs.size(), &list), "napi_create_array_with_length")) {
    return false;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    napi_value item = nullptr;
    // Offsets and byte counts become doubles, exact up to 2^53. The 64-bit hash would lose digits
    // that way, so it goes out as hex text.
    if (!check(env, napi_create_object(env, &item), "napi_create_object") ||
        !setString(env, item, "path", inputs[i].path) || !setNumber(env, item, "offset", double(inputs[i].offset)) ||
        !setNumber(env, item, "bytes", double(inputs[i].bytes)) ||
        !setString(env, item, "xxh64", extract::hexDigest(inputs[i].xxh64)) ||
        !check(env, napi_set_element(env, list, static_cast<uint32_t>(i), item), "napi_set_element")) {
      return false;
    }
  }
  return setValue(env, object, "inputs", list);
}

// Decides what makeRecords adds to an item's channel and levels: kFile the path, sizes and hash,
// kScanned the envelope, kSkipped nothing more.
enum class Shape { kFile, kSkipped, kScanned };

// Each output's cut is named only in a split into cuts.
bool makeRecords(napi_env env, const std::vector<extract::OutputRecord>& records, Shape shape, bool cuts,
                 napi_value* out) {
  // The array is made straight into *out, so after a failure it may be partly filled and must not
  // be used.
  if (!check(env, napi_create_array_with_length(env, records.size(), out), "napi_create_array_with_length")) {
    return false;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const extract::OutputRecord& record = records[i];
    napi_value item = nullptr;
    if (!check(env, napi_create_object(env, &item), "napi_create_object") ||
        !setNumber(env, item, "channel", record.channel)) {
      return false;
    }
    if (cuts && !setString(env, item, "cut", record.cut)) return false;
    if (shape == Shape::kFile) {
      // The hash is optional: a record without one gets no xxh64 property at all, rather than
      // null.
      if (!setString(env, item, "path", record.path) || !setNumber(env, item, "frames", double(record.frames)) ||
          !setNumber(env, item, "bytes", double(record.bytes)) ||
          (record.xxh64 && !setString(env, item, "xxh64", extract::hexDigest(*record.xxh64)))) {
        return false;
      }
    }
    if (!setLevels(env, item, record.levels)) return false;
    if (shape == Shape::kScanned && !setEnvelope(env, item, record.levels.envelope)) return false;
    if (!check(env, napi_set_element(env, *out, static_cast<uint32_t>(i), item), "napi_set_element")) return false;
  }
  return true;
}

}  // namespace

bool makeSplitResult(napi_env env, const extract::SplitJob& job, const extract::JobResult& result, napi_value* out) {
  if (!check(env, napi_create_object(env, out), "napi_create_object")) return false;
  if (job.scan) {
    // A scan's channels come in result.files as well, and are read here without path or size.
    napi_value channels = nullptr;
    if (!makeRecords(env, result.files, Shape::kScanned, false, &channels) ||
        !setValue(env, *out, "channels", channels)) {
      return false;
    }
  } else {
    napi_value files = nullptr;
    napi_value skipped = nullptr;
    const bool cuts = !job.cuts.empty();
    if (!makeRecords(env, result.files, Shape::kFile, cuts, &files) || !setValue(env, *out, "files", files) ||
        !makeRecords(env, result.skipped, Shape::kSkipped, cuts, &skipped) ||
        !setValue(env, *out, "skipped", skipped)) {
      return false;
    }
    // Without input hashing the inputs property is absent, not an empty array.
    if (job.hashInputs != extract::InputHashing::kNone && !setInputHashes(env, *out, result.inputs)) return false;
  }
  // Frames become a double before the division, so part seconds survive: 72000 frames at 48000
  // give 1.5.
  return setNumber(env, *out, "frames", double(result.frames)) &&
         setNumber(env, *out, "seconds", double(result.frames) / job.sampleRate);
}

}  // namespace binding
