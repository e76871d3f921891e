/*
 * Turns a JavaScript options object into an extract::SplitJob through Node-API, checking each
 * value before the engine sees it. The entry point at the end walks the record in a fixed order
 * and hands each part to a small reader. A reader returns true to go on or false to stop, and a
 * refused value leaves a JavaScript exception pending. Order matters: files, channels and the iXML
 * forms are read before the parts that are checked against them. Readers write into the job as
 * they go, so after a false return the job may be partly filled.
 */
#include "binding/split_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/napi_util.h"

namespace binding {

namespace {

// Above this, neighbouring doubles are more than 1 apart: 2^53 + 1 rounds to 2^53, so a larger
// frame number could have changed before it got here.
constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

// Returns false in both cases, so a reader can throw and stop in one statement. By convention a
// value of the wrong kind is a TypeError (range false), and one of the right kind outside its
// limits is a RangeError (range true).
bool refuse(napi_env env, bool range, const std::string& message) {
  if (range) {
    napi_throw_range_error(env, nullptr, message.c_str());
  } else {
    napi_throw_type_error(env, nullptr, message.c_str());
  }
  return false;
}

// A property the object lacks is not a failure: Node-API gives undefined for it, so each caller
// decides whether absence is allowed.
bool field(napi_env env, napi_value object, const char* name, napi_value* value) {
  return check(env, napi_get_named_property(env, object, name, value), "napi_get_named_property");
}

// Only undefined counts as left out. A null goes on to the reader of the value, which refuses it
// as the wrong type unless it handles null itself, as takeChunkSpot does.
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
  // The range test is negated as a whole so that NaN, for which both comparisons are false, is
  // refused; infinities fail one side of it. The floor test drops fractions: with 1 to 10 allowed,
  // 2.5 passes the range but floor gives 2, so it is refused.
  if (!(number >= min && number <= max) || std::floor(number) != number) {
    // The bounds go through int64_t because std::to_string on a double would print 1 as 1.000000.
    return refuse(env, true,
                  std::string(name) + ": expected a whole number from " + std::to_string(int64_t(min)) + " to " +
                      std::to_string(int64_t(max)));
  }
  *out = number;
  return true;
}

// The bounds are int32_t values, which a double holds exactly, so the cast after the check can
// neither overflow nor round. On failure *out is left as it was.
bool takeInt32Field(napi_env env, napi_value object, const char* name, int32_t min, int32_t max, int32_t* out) {
  napi_value value = nullptr;
  double number = 0;
  if (!field(env, object, name, &value) || !takeWhole(env, value, name, min, max, &number)) return false;
  *out = static_cast<int32_t>(number);
  return true;
}

// The limit is 2^53 - 1 rather than the full uint64_t range, since the value arrives as a
// JavaScript number. Counts that need all 64 bits go through takeBigIntField.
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
  // Leaves *out untouched, so the default is whatever the caller's struct already holds.
  if (isUndefined(env, value)) return true;
  if (napi_get_value_bool(env, value, out) != napi_ok)
    return refuse(env, false, std::string(name) + ": expected a boolean");
  return true;
}

// With optional set, undefined succeeds and leaves *out as it was; without it, undefined falls
// through to readString like other values.
bool takeStringField(napi_env env, napi_value object, const char* name, bool optional, std::string* out) {
  napi_value value = nullptr;
  if (!field(env, object, name, &value)) return false;
  if (optional && isUndefined(env, value)) return true;
  if (!readString(env, value, out)) return refuse(env, false, std::string(name) + ": expected a string");
  return true;
}

// A boolean the record must hold: lib/ resolves every default.
bool takeRequiredBoolField(napi_env env, napi_value object, const char* name, bool* out) {
  napi_value value = nullptr;
  if (!field(env, object, name, &value)) return false;
  // There is no undefined case here, unlike takeBoolField: Node-API reports an error for anything
  // but a boolean, so a missing field is refused.
  if (napi_get_value_bool(env, value, out) != napi_ok)
    return refuse(env, false, std::string(name) + ": expected a boolean");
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
  // Checked before the loop, so an oversized array is refused without touching an element.
  if (length > maxLength) {
    return refuse(env, true, std::string(name) + ": at most " + std::to_string(maxLength) + " entries");
  }
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    if (!check(env, napi_get_element(env, array, i, &element), "napi_get_element")) return false;
    // A callback that returns false ends the walk at once and no message is added here, so the
    // callback must have raised its own error.
    if (!each(i, element)) return false;
  }
  return true;
}

// Node-API reports null as its own type, so null is refused here, while an array counts as an
// object and passes. Fields missing from such an array then show up as undefined in the readers
// that follow.
bool isObject(napi_env env, napi_value value, const std::string& name) {
  napi_valuetype type = napi_undefined;
  if (!check(env, napi_typeof(env, value, &type), "napi_typeof")) return false;
  return type == napi_object || refuse(env, false, name + ": expected an object");
}

using IxmlForms = std::vector<std::shared_ptr<const extract::IxmlForm>>;

bool takeBigIntField(napi_env env, napi_value object, const char* name, const std::string& label, uint64_t* out) {
  napi_value value = nullptr;
  bool lossless = false;
  if (!field(env, object, name, &value)) return false;
  // lossless is false when the BigInt does not fit: 2^64 would be cut to 0 and -1 would wrap to
  // 2^64 - 1. Without this test both would pass as valid counts.
  if (napi_get_value_bigint_uint64(env, value, out, &lossless) != napi_ok || !lossless) {
    return refuse(env, false, label + "." + name + ": expected a BigInt from 0 to 2^64 - 1");
  }
  return true;
}

// Maps the kind strings of the JavaScript record to the enum. takeIxmlSlot compares them exactly,
// case included, and its refusal message repeats these names, so a new kind has to be added in
// both places.
constexpr std::pair<const char*, extract::IxmlSlot::Kind> kSlotKinds[] = {
    {"count", extract::IxmlSlot::Kind::kCount}, {"offset", extract::IxmlSlot::Kind::kOffset},
    {"point", extract::IxmlSlot::Kind::kPoint}, {"pointCount", extract::IxmlSlot::Kind::kPointCount},
    {"value", extract::IxmlSlot::Kind::kValue},
};
constexpr double kMaxSlotWidth = 20;  // digits of 2^64 - 1

// { kind, at, length, ... } as lib/ixml.js channelForm makes it, within the text; `from`: where the
// range of the slot before it ends (a point's range holds the slots after it).
bool takeIxmlSlot(napi_env env, napi_value value, const std::string& name, uint64_t textBytes, uint64_t from,
                  extract::IxmlSlot* out) {
  using Kind = extract::IxmlSlot::Kind;
  std::string kind;
  if (!isObject(env, value, name) || !takeStringField(env, value, "kind", false, &kind)) return false;
  const auto* found = std::find_if(std::begin(kSlotKinds), std::end(kSlotKinds),
                                   [&](const auto& entry) { return kind == entry.first; });
  if (found != std::end(kSlotKinds)) out->kind = found->second;
  if (found == std::end(kSlotKinds))
    return refuse(env, true, name + ".kind: expected count, offset, point, pointCount or value");
  if (!takeFrameField(env, value, "at", &out->at) || !takeFrameField(env, value, "length", &out->length)) return false;
  // The length is compared first because at and length are unsigned: textBytes - length would wrap
  // to a huge number if length were larger. With 100 bytes of text and a length of 20, at may be
  // 80 at most, and not less than from.
  if (out->at < from || out->length > textBytes || out->at > textBytes - out->length) {
    return refuse(env, true, name + ": expected a range of the text after the slot before it");
  }
  double number = 0;
  // The kinds read different fields, and each returns as soon as its own are in. A value slot only
  // marks a place where text is inserted, so its length must be 0 and it has an index but no
  // samples, list or width.
  if (out->kind == Kind::kValue) {
    if (out->length != 0) return refuse(env, true, name + ".length: a value slot covers no text");
    napi_value index = nullptr;
    if (!field(env, value, "index", &index) ||
        !takeWhole(env, index, (name + ".index").c_str(), 0, extract::kMaxIxmlValues - 1, &number)) {
      return false;
    }
    out->index = static_cast<uint32_t>(number);
    return true;
  }
  if (!takeBigIntField(env, value, "samples", name, &out->samples)) return false;
  napi_value item = nullptr;
  // list stops at UINT32_MAX - 1 because takeIxmlForms stores list + 1 in 32 bits; the largest
  // uint32_t would wrap to 0 there.
  if (out->kind == Kind::kPoint || out->kind == Kind::kPointCount) {
    if (!field(env, value, "list", &item) ||
        !takeWhole(env, item, (name + ".list").c_str(), 0, UINT32_MAX - 1, &number)) {
      return false;
    }
    out->list = static_cast<uint32_t>(number);
  }
  // A point has no width of its own. A pointCount goes on to read one, and count and offset also
  // read high and negative.
  if (out->kind == Kind::kPoint) return true;
  if (!field(env, value, "width", &item) ||
      !takeWhole(env, item, (name + ".width").c_str(), 0, kMaxSlotWidth, &number)) {
    return false;
  }
  out->width = static_cast<uint32_t>(number);
  if (out->kind == Kind::kPointCount) return true;
  if (!takeBoolField(env, value, "high", &out->high) || !takeBoolField(env, value, "negative", &out->negative)) {
    return false;
  }
  // An offset is complete here; only a count can carry the two rates.
  if (out->kind != Kind::kCount) return true;
  // countRate and frameRate: optional, both or neither.
  napi_value countRate = nullptr;
  napi_value frameRate = nullptr;
  if (!field(env, value, "countRate", &countRate) || !field(env, value, "frameRate", &frameRate)) return false;
  // Both missing is fine. If just one is missing, takeWhole below refuses the undefined one as not
  // a number, which is what enforces both or neither. The minimum of 1 keeps a zero rate out of
  // the job.
  if (isUndefined(env, countRate) && isUndefined(env, frameRate)) return true;
  double rates[2] = {0, 0};
  if (!takeWhole(env, countRate, (name + ".countRate").c_str(), 1, UINT32_MAX, &rates[0]) ||
      !takeWhole(env, frameRate, (name + ".frameRate").c_str(), 1, UINT32_MAX, &rates[1])) {
    return false;
  }
  out->countRate = static_cast<uint32_t>(rates[0]);
  out->frameRate = static_cast<uint32_t>(rates[1]);
  return true;
}

// ixmlForms: optional; [{ text: Buffer, slots: [...], padTo, padByte }], one channel's iXML each,
// which the outputs name by their place in the list.
bool takeIxmlForms(napi_env env, napi_value options, IxmlForms* forms) {
  napi_value list = nullptr;
  if (!field(env, options, "ixmlForms", &list)) return false;
  if (isUndefined(env, list)) return true;
  return forEachElement(env, options, "ixmlForms", extract::kMaxChannels, [&](uint32_t i, napi_value value) {
    const std::string name = "ixmlForms[" + std::to_string(i) + "]";
    if (!isObject(env, value, name)) return false;
    napi_value text = nullptr;
    bool isBuffer = false;
    void* data = nullptr;
    size_t length = 0;
    if (!field(env, value, "text", &text) || !check(env, napi_is_buffer(env, text, &isBuffer), "napi_is_buffer")) {
      return false;
    }
    if (!isBuffer) return refuse(env, false, name + ".text: expected a Buffer");
    if (!check(env, napi_get_buffer_info(env, text, &data, &length), "napi_get_buffer_info")) return false;
    // Shared because several outputs may name the same form. It is filled here while still mutable
    // and goes into the list as a pointer to const.
    auto form = std::make_shared<extract::IxmlForm>();
    // Copies the bytes, so the form does not depend on the JavaScript Buffer staying alive or
    // unchanged after this call.
    form->text.assign(static_cast<const char*>(data), length);
    // Carries the earliest allowed start from one slot to the next, which forces the list to be in
    // text order.
    uint64_t from = 0;
    // The slot limit follows the text size: 100 bytes of text allow at most 101 slots. The min
    // keeps the cast to uint32_t from wrapping on a very long text.
    const bool slotsOk = forEachElement(
        env, value, "slots", static_cast<uint32_t>(std::min<size_t>(length + 1, UINT32_MAX)),
        [&](uint32_t s, napi_value v) {
          extract::IxmlSlot slot;
          if (!takeIxmlSlot(env, v, name + ".slots[" + std::to_string(s) + "]", length, from, &slot)) return false;
          // values ends up as the highest index plus one, whatever the order or repeats: indexes
          // 2, 0, 2 give 3. takePlannedOutput uses it as the number of strings an output has to
          // supply.
          if (slot.kind == extract::IxmlSlot::Kind::kValue) form->values = std::max(form->values, slot.index + 1);
          if (slot.kind == extract::IxmlSlot::Kind::kPoint || slot.kind == extract::IxmlSlot::Kind::kPointCount) {
            form->lists = std::max(form->lists, slot.list + 1);
          }
          // After a point, the next slot may begin at the point's own start, since it lies inside
          // the point's range; after other kinds it must begin at or past their end. A point at 10
          // with length 40 leaves from at 10, and a count at 12 with length 5 then moves it to 17.
          from = slot.kind == extract::IxmlSlot::Kind::kPoint ? slot.at : slot.at + slot.length;
          form->slots.push_back(slot);
          return true;
        });
    if (!slotsOk) return false;
    // Ties the list count to the number of slots: with 3 slots the highest list number allowed is
    // 2. Otherwise a single slot naming list 4000000000 would give the form a count of that order.
    if (form->lists > form->slots.size()) return refuse(env, true, name + ".slots: a list number past the slots");
    double padTo = 0;
    double padByte = 0;
    napi_value item = nullptr;
    if (!field(env, value, "padTo", &item) || !takeWhole(env, item, (name + ".padTo").c_str(), 0, UINT32_MAX, &padTo) ||
        !field(env, value, "padByte", &item) || !takeWhole(env, item, (name + ".padByte").c_str(), 0, 255, &padByte)) {
      return false;
    }
    form->padTo = static_cast<uint64_t>(padTo);
    // Goes through uint8_t first so that values above 127 keep their bit pattern where char is
    // signed: 200 becomes the byte 0xC8.
    form->padByte = static_cast<char>(static_cast<uint8_t>(padByte));
    // Reached only for a form that passed in full, and a failure ends the whole walk, so a form's
    // place in this vector equals its place in the JavaScript list.
    forms->push_back(std::move(form));
    return true;
  });
}

// { channel, path, ixml? }: channel is checked against the selection by the engine; ixml is the
// place of the output's form in ixmlForms.
bool takePlannedOutput(napi_env env, const std::string& label, uint32_t i, napi_value value, int32_t channels,
                       const IxmlForms& forms, extract::PlannedOutput* out) {
  const std::string name = label + "outputs[" + std::to_string(i) + "]";
  if (!isObject(env, value, name)) return false;
  if (!takeInt32Field(env, value, "channel", 1, channels, &out->channel) ||
      !takeStringField(env, value, "path", false, &out->path)) {
    return false;
  }
  napi_value ixml = nullptr;
  if (!field(env, value, "ixml", &ixml)) return false;
  if (isUndefined(env, ixml)) return true;
  double form = 0;
  // Must come before the bound below, because forms.size() - 1 on an empty list would wrap to a
  // huge maximum and let any index through.
  if (forms.empty()) return refuse(env, true, name + ".ixml: there is no ixmlForms list to name a form of");
  if (!takeWhole(env, ixml, (name + ".ixml").c_str(), 0, static_cast<double>(forms.size() - 1), &form)) return false;
  // Shares ownership of the form, so it outlives the local list in takeSplitOptions.
  out->ixml = forms[static_cast<size_t>(form)];
  // ixmlValues: what the form's value slots hold, as XML text.
  const uint32_t needed = out->ixml->values;
  napi_value values = nullptr;
  if (!field(env, value, "ixmlValues", &values)) return false;
  // An output may leave ixmlValues out only if its form has no value slots. If the form needs
  // some, undefined goes on to the array test and is refused there.
  if (needed == 0 && isUndefined(env, values)) return true;
  bool isArray = false;
  if (!check(env, napi_is_array(env, values, &isArray), "napi_is_array")) return false;
  if (!isArray) return refuse(env, false, name + ".ixmlValues: expected an array");
  const bool valuesOk =
      forEachElement(env, value, "ixmlValues", extract::kMaxIxmlValues, [&](uint32_t v, napi_value s) {
        // The string is added first and read in place, so the vector's length matches the number
        // of elements visited.
        out->ixmlValues.emplace_back();
        if (readString(env, s, &out->ixmlValues.back())) return true;
        return refuse(env, false, name + ".ixmlValues[" + std::to_string(v) + "]: expected a string");
      });
  if (!valuesOk) return false;
  // Fewer strings than needed would leave a value slot without text. Extra ones are accepted: a
  // form needing 3 refuses 2 but takes 4.
  if (out->ixmlValues.size() < needed) {
    return refuse(env, true, name + ".ixmlValues: expected " + std::to_string(needed) + " strings for its form");
  }
  return true;
}

// levels and skipSilent (booleans), silenceDb (a finite number) and points (envelope pairs, 0 for
// none), all required.
bool takeLevelOptions(napi_env env, napi_value options, extract::SplitJob* job) {
  napi_value value = nullptr;
  if (!takeRequiredBoolField(env, options, "levels", &job->measureLevels) ||
      !takeRequiredBoolField(env, options, "skipSilent", &job->skipSilent) ||
      !field(env, options, "silenceDb", &value)) {
    return false;
  }
  // Read as a plain double rather than with takeWhole, since fractions such as -60.5 are valid
  // levels. NaN and infinity are JavaScript numbers too and get past this call, hence the separate
  // finite test.
  if (napi_get_value_double(env, value, &job->silenceDb) != napi_ok)
    return refuse(env, false, "silenceDb: expected a number");
  if (!std::isfinite(job->silenceDb)) return refuse(env, true, "silenceDb: expected a finite number");
  double points = 0;
  if (!field(env, options, "points", &value) ||
      !takeWhole(env, value, "points", 0, extract::kMaxEnvelopePoints, &points)) {
    return false;
  }
  job->envelopePoints = static_cast<uint32_t>(points);
  return true;
}

// outputs: optional; [{ channel, path, ixml? }].
bool takePlannedOutputs(napi_env env, napi_value object, const std::string& label, int32_t channels,
                        const IxmlForms& forms, std::vector<extract::PlannedOutput>* planned) {
  napi_value outputs = nullptr;
  if (!field(env, object, "outputs", &outputs)) return false;
  if (isUndefined(env, outputs)) return true;
  return forEachElement(env, object, "outputs", extract::kMaxChannels, [&](uint32_t i, napi_value v) {
    // Added first and filled in place. Nothing else is appended while takePlannedOutput runs, so
    // the pointer to the last element stays valid.
    planned->emplace_back();
    return takePlannedOutput(env, label, i, v, channels, forms, &planned->back());
  });
}

// A cut's name is the folder its outputs go into: one path component.
bool isFolderName(const std::string& name) {
  // The explicit length 3 is needed to get the zero byte into the search set; built from the bare
  // literal, the string would end before it. "take 1" passes, while "a/b", "a\b", ".." and an
  // empty name are refused.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// cuts: optional; [{ name, startFrame, endFrame, outputs }], outputs as the job's.
bool takeCuts(napi_env env, napi_value options, const IxmlForms& forms, extract::SplitJob* job) {
  napi_value cuts = nullptr;
  if (!field(env, options, "cuts", &cuts)) return false;
  if (isUndefined(env, cuts)) return true;
  return forEachElement(env, options, "cuts", extract::kMaxCuts, [&](uint32_t i, napi_value cut) {
    const std::string label = "cuts[" + std::to_string(i) + "]";
    napi_valuetype type = napi_undefined;
    if (!check(env, napi_typeof(env, cut, &type), "napi_typeof")) return false;
    if (type != napi_object) return refuse(env, false, label + ": expected an object");
    // Built locally and moved into the job after the last check, so a refused cut is never in
    // job->cuts.
    extract::JobCut taken;
    if (!takeStringField(env, cut, "name", false, &taken.name) ||
        !takeFrameField(env, cut, "startFrame", &taken.startFrame) ||
        !takeFrameField(env, cut, "endFrame", &taken.endFrame)) {
      return false;
    }
    if (!isFolderName(taken.name)) return refuse(env, true, label + ".name: expected a folder name");
    if (!takePlannedOutputs(env, cut, label + ".", job->channels, forms, &taken.planned)) return false;
    // A cut must hold at least one frame: 100 to 101 passes, 100 to 100 is refused.
    if (taken.endFrame <= taken.startFrame)
      return refuse(env, true, label + ".endFrame: expected a frame after startFrame");
    job->cuts.push_back(std::move(taken));
    return true;
  });
}

// [bodyOffset, size] or null: where a probe found a chunk.
bool takeChunkSpot(napi_env env, napi_value facts, const std::string& label, const char* name,
                   std::optional<extract::ChunkSpot>* out) {
  napi_value value = nullptr;
  napi_valuetype type = napi_undefined;
  if (!field(env, facts, name, &value) || !check(env, napi_typeof(env, value, &type), "napi_typeof")) return false;
  // Null and undefined both mean no such chunk, and *out is left as it was.
  if (type == napi_null || type == napi_undefined) return true;
  const std::string spot = label + "." + name;
  bool isArray = false;
  uint32_t length = 0;
  if (!check(env, napi_is_array(env, value, &isArray), "napi_is_array")) return false;
  if (isArray && !check(env, napi_get_array_length(env, value, &length), "napi_get_array_length")) return false;
  // One test covers two mistakes: for a value that is not an array, length is still 0 and so is
  // not 2 either.
  if (length != 2) return refuse(env, false, spot + ": expected [bodyOffset, size] or null");
  napi_value offset = nullptr;
  napi_value size = nullptr;
  double offsetNumber = 0;
  double sizeNumber = 0;
  if (!check(env, napi_get_element(env, value, 0, &offset), "napi_get_element") ||
      !check(env, napi_get_element(env, value, 1, &size), "napi_get_element") ||
      !takeWhole(env, offset, (spot + "[0]").c_str(), 0, kMaxSafeInteger, &offsetNumber) ||
      !takeWhole(env, size, (spot + "[1]").c_str(), 0, UINT32_MAX, &sizeNumber)) {
    return false;
  }
  out->emplace(extract::ChunkSpot{static_cast<uint64_t>(offsetNumber), static_cast<uint32_t>(sizeNumber)});
  return true;
}

// inputs: optional; one { bytes, dataOffset?, dataBytes?, fmt?, bext?, ixml?, cue?, adtl?, info? } per file, as the
// probes found them. Whether they fit the file is the engine's to check as it opens it.
bool takeInputFacts(napi_env env, napi_value options, extract::SplitJob* job) {
  napi_value inputs = nullptr;
  if (!field(env, options, "inputs", &inputs)) return false;
  if (isUndefined(env, inputs)) return true;
  const bool taken = forEachElement(env, options, "inputs", extract::kMaxInputFiles, [&](uint32_t i, napi_value v) {
    const std::string label = "inputs[" + std::to_string(i) + "]";
    napi_valuetype type = napi_undefined;
    if (!check(env, napi_typeof(env, v, &type), "napi_typeof")) return false;
    if (type != napi_object) return refuse(env, false, label + ": expected an object");
    extract::InputFacts facts;
    napi_value value = nullptr;
    // bytes is the one required field of an entry; the others may be left out.
    if (!takeFrameField(env, v, "bytes", &facts.bytes)) return false;
    for (auto [name, out] : {std::pair{"dataOffset", &facts.dataOffset}, std::pair{"dataBytes", &facts.dataBytes}}) {
      if (!field(env, v, name, &value)) return false;
      // undefined is tested first because takeFrameField would refuse it; a field that is left out
      // keeps the default in facts.
      if (!isUndefined(env, value) && !takeFrameField(env, v, name, out)) return false;
    }
    if (!takeChunkSpot(env, v, label, "fmt", &facts.fmt) || !takeChunkSpot(env, v, label, "bext", &facts.bext) ||
        !takeChunkSpot(env, v, label, "ixml", &facts.ixml) || !takeChunkSpot(env, v, label, "cue", &facts.cue) ||
        !takeChunkSpot(env, v, label, "adtl", &facts.adtl) || !takeChunkSpot(env, v, label, "info", &facts.info)) {
      return false;
    }
    job->inputs.push_back(facts);
    return true;
  });
  if (!taken) return false;
  // Entries are matched to files by position, so the counts must agree: 3 files with 2 entries are
  // refused. This needs job->files to be filled already, and it applies only when inputs is given.
  if (job->inputs.size() != job->files.size()) return refuse(env, true, "inputs: expected one entry per file");
  return true;
}

}  // namespace

// Returns true with the job filled, or false at the first value that fails. The order of the reads
// below is part of the checking, since later fields are tested against values that earlier ones
// stored in the job.
bool takeSplitOptions(napi_env env, napi_value options, extract::SplitJob* job) {
  napi_valuetype type = napi_undefined;
  if (!check(env, napi_typeof(env, options, &type), "napi_typeof")) return false;
  if (type != napi_object) return refuse(env, false, "options: expected an object");
  job->faithfulMetadata = true;  // the Promise API's outputs; the raw calls build their job elsewhere

  const bool filesOk = forEachElement(env, options, "files", extract::kMaxInputFiles, [&](uint32_t i, napi_value v) {
    job->files.emplace_back();
    if (readString(env, v, &job->files.back())) return true;
    return refuse(env, false, "files[" + std::to_string(i) + "]: expected a string");
  });
  if (!filesOk) return false;
  if (!takeStringField(env, options, "outPrefix", false, &job->outPrefix)) return false;
  if (!takeInt32Field(env, options, "sampleRate", 1, INT32_MAX, &job->sampleRate)) return false;
  // Read before select, outputs and cuts, which use job->channels as the upper limit of their
  // channel numbers.
  if (!takeInt32Field(env, options, "channels", 1, extract::kMaxChannels, &job->channels)) return false;
  if (!takeInt32Field(env, options, "threads", 1, extract::kMaxThreads, &job->threads)) return false;

  // Channel numbers start at 1 and flags at 0, so channel 3 sets flags[2]. The minimum of 1 keeps
  // the subtraction from wrapping. A repeated channel sets the same flag again and has no further
  // effect.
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
  // log, hashOutputs and verify may be left out and then keep the job's defaults; durable,
  // makeFolders and regions must be present as booleans.
  if (!takeStringField(env, options, "log", true, &job->logPath) ||
      !takeRequiredBoolField(env, options, "durable", &job->durable) ||
      !takeRequiredBoolField(env, options, "makeFolders", &job->makeFolders) ||
      !takeRequiredBoolField(env, options, "regions", &job->regions) ||
      !takeBoolField(env, options, "hashOutputs", &job->hashOutputs) ||
      !takeBoolField(env, options, "verify", &job->verify)) {
    return false;
  }
  // Stays empty when the option is left out, in which case neither branch below matches and
  // job->hashInputs keeps its default. Any other word is refused.
  std::string hashInputs;
  if (!takeStringField(env, options, "hashInputs", true, &hashInputs)) return false;
  if (hashInputs == "read") {
    job->hashInputs = extract::InputHashing::kRead;
  } else if (hashInputs == "whole") {
    job->hashInputs = extract::InputHashing::kWhole;
  } else if (!hashInputs.empty()) {
    return refuse(env, true, "hashInputs: expected 'read' or 'whole'");
  }

  // Local to this call: the job gets at a form only through the outputs that name it.
  IxmlForms forms;
  // The && chain runs left to right and stops at the first failure. takeIxmlForms has to come
  // before the two readers of outputs, which look forms up by index and would otherwise find the
  // list empty.
  return takeLevelOptions(env, options, job) && takeIxmlForms(env, options, &forms) &&
         takePlannedOutputs(env, options, "", job->channels, forms, &job->planned) &&
         takeCuts(env, options, forms, job) && takeInputFacts(env, options, job);
}

}  // namespace binding
