#include "recorder/markers.h"

#include <algorithm>
#include <cstring>

#include "common/le.h"
#include "recorder/chunks.h"

namespace extract {

namespace {

constexpr uint64_t kCuePointBytes = 4 + 4 + 4 + 4 + 4 + 4;  // id, position, chunk id, chunk start, block start, offset
// An `ltxt` chunk without text: header (8), cue point id, sample length, purpose, country,
// language, dialect, code page.
constexpr uint64_t kLtxtChunkBytes = 8 + 4 + 4 + 4 + 2 + 2 + 2 + 2;

std::string labelText(int32_t id) { return "Marker " + std::to_string(id); }

// The label's text and its terminating 0 byte.
uint32_t labelBytes(int32_t id) { return static_cast<uint32_t>(labelText(id).size() + 1); }

// A `labl` chunk: header (8), cue point id (4), text and its 0, pad to even.
uint64_t lablChunkBytes(int32_t id) {
  const uint32_t text = labelBytes(id);
  return 8 + 4 + text + (text & 1u);
}

uint64_t lablChunksBytes(int32_t count) {
  uint64_t total = 0;
  for (int32_t id = 1; id <= count; ++id) total += lablChunkBytes(id);
  return total;
}

// The `adtl` list's body after its type: the labels, then the regions.
uint64_t adtlEntriesBytes(int32_t count, bool regions) {
  return lablChunksBytes(count) + (regions ? kLtxtChunkBytes * static_cast<uint64_t>(count) : 0);
}

uint32_t regionLength(uint64_t from, uint64_t to) {
  const uint64_t length = to > from ? to - from : 0;
  return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

}  // namespace

uint64_t t7x_computeMarkerChunkTotalBytes(int32_t count, bool regions) {
  if (count <= 0) return 0;
  const uint64_t cue = 8 + 4 + kCuePointBytes * static_cast<uint64_t>(count);  // header, point count, points
  const uint64_t list = 8 + 4 + adtlEntriesBytes(count, regions);              // header, "adtl", entries
  return cue + list;
}

namespace {

bool kindIs(const uint8_t* kind, const char (&id)[5]) { return std::memcmp(kind, id, 4) == 0; }

bool isEntryKind(const uint8_t* kind) {
  return kindIs(kind, "labl") || kindIs(kind, "note") || kindIs(kind, "ltxt") || kindIs(kind, "file");
}

const uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// A count past the body reads the points the body holds.
std::vector<SourceCuePoint> parseCuePoints(const std::string& body) {
  std::vector<SourceCuePoint> points;
  if (body.size() < 4) return points;
  const uint8_t* bytes = bytesOf(body);
  const uint64_t count = std::min<uint64_t>(readU32LE(bytes), (body.size() - 4) / kCuePointBytes);
  points.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* point = bytes + 4 + i * kCuePointBytes;
    SourceCuePoint taken;
    taken.id = readU32LE(point);
    taken.position = readU32LE(point + 20);  // the sample offset; the play-order position may say less
    points.push_back(taken);
  }
  // The first point of an id in the chunk's order is the one its entries name.
  std::vector<size_t> byId(points.size());
  for (size_t i = 0; i < byId.size(); ++i) byId[i] = i;
  std::stable_sort(byId.begin(), byId.end(), [&](size_t a, size_t b) { return points[a].id < points[b].id; });
  for (size_t i = 1; i < byId.size(); ++i) {
    if (points[byId[i]].id == points[byId[i - 1]].id) points[byId[i]].named = false;
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const SourceCuePoint& a, const SourceCuePoint& b) { return a.position < b.position; });
  return points;
}

// Whether an entry's header starts at `at`.
bool entryStartsAt(const std::string& body, size_t at) {
  return at <= body.size() && body.size() - at >= kChunkHeaderBytes && isEntryKind(bytesOf(body) + at);
}

std::vector<AdtlEntry> parseAdtlEntries(const std::string& body) {
  std::vector<AdtlEntry> entries;
  size_t offset = 4;  // behind the list's type
  while (offset <= body.size() && body.size() - offset >= kChunkHeaderBytes) {
    const uint8_t* header = bytesOf(body) + offset;
    const uint32_t size = readU32LE(header + 4);
    if (size > body.size() - offset - kChunkHeaderBytes) break;  // cut short: nothing behind it is an entry
    const uint8_t* entryBody = header + kChunkHeaderBytes;
    const bool lengthed = kindIs(header, "ltxt");
    const uint32_t fixed = lengthed ? 8 : 4;  // the id, and an ltxt's sample length
    if (isEntryKind(header) && size >= fixed) {
      AdtlEntry entry;
      std::memcpy(entry.kind, header, 4);
      entry.cueId = readU32LE(entryBody);
      if (lengthed) entry.sampleLength = readU32LE(entryBody + 4);
      entry.tail.assign(reinterpret_cast<const char*>(entryBody) + fixed, size - fixed);
      entries.push_back(std::move(entry));
    }
    const size_t next = offset + kChunkHeaderBytes + size;
    // Some writers leave out the pad byte of an odd entry: then the next entry starts right behind it.
    const bool unpadded = (size & 1u) && !entryStartsAt(body, next + 1) && entryStartsAt(body, next);
    offset = next + ((size & 1u) && !unpadded ? 1 : 0);
  }
  return entries;
}

// A region's `ltxt` behind its length: purpose "rgn ", country, language, dialect and code page 0.
const std::string kRegionWithoutText = std::string("rgn ") + std::string(8, '\0');

struct IdIndex {
  uint32_t id;
  size_t index;
};

bool idBefore(const IdIndex& a, const IdIndex& b) { return a.id < b.id; }

// The place of the entry named `id` among ids (sorted), or nothing.
const IdIndex* findId(const std::vector<IdIndex>& ids, uint32_t id) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), IdIndex{id, 0}, idBefore);
  return at != ids.end() && at->id == id ? &*at : nullptr;
}

// One entry: its kind, its size, the id, an ltxt's length, the rest as stored, the pad.
void appendEntry(std::string& out, const char* kind, uint32_t id, const uint32_t* sampleLength,
                 const std::string& tail) {
  const uint32_t size = static_cast<uint32_t>((sampleLength ? 8 : 4) + tail.size());
  out.append(kind, 4);
  appendU32LE(out, size);
  appendU32LE(out, id);
  if (sampleLength) appendU32LE(out, *sampleLength);
  out.append(tail);
  if (size & 1u) out.push_back('\0');
}

}  // namespace

SourceMarkers t7x_parseSourceMarkers(const std::string& cueBody, const std::string& adtlBody) {
  SourceMarkers markers;
  markers.points = parseCuePoints(cueBody);
  std::vector<IdIndex> named;
  for (size_t i = 0; i < markers.points.size(); ++i) {
    if (markers.points[i].named) named.push_back({markers.points[i].id, i});
  }
  std::sort(named.begin(), named.end(), idBefore);
  for (AdtlEntry& entry : parseAdtlEntries(adtlBody)) {
    const IdIndex* point = findId(named, entry.cueId);
    if (!point) continue;
    if (kindIs(reinterpret_cast<const uint8_t*>(entry.kind), "ltxt")) {
      SourceCuePoint& spanned = markers.points[point->index];
      spanned.span = std::max(spanned.span, entry.sampleLength);
    }
    markers.entries.push_back(std::move(entry));
  }
  return markers;
}

void t7x_writeMergedMarkerChunks(std::string& out, const t7x_marker_t* markers, int32_t count, bool regions,
                                 const SourceMarkers& source, uint64_t cutStart, uint64_t cutEnd) {
  const uint32_t logCount = count > 0 ? static_cast<uint32_t>(count) : 0;
  const uint64_t outputFrames = cutEnd > cutStart ? cutEnd - cutStart : 0;

  // The source's points in the cut, in position order: where each now starts, and its id.
  struct Kept {
    const SourceCuePoint* point;
    uint64_t start;     // in the recording: its position, or the cut's start for a region begun before
    uint32_t position;  // in the output
    uint32_t id;
  };
  std::vector<Kept> kept;
  std::vector<uint32_t> ownIds;  // the ids kept as they were
  for (const SourceCuePoint& point : source.points) {
    const uint64_t at = point.position;
    const bool inside = at >= cutStart && at < cutEnd;
    const bool reachesIn = at < cutStart && cutStart < cutEnd && at + point.span > cutStart;
    if (!inside && !reachesIn) continue;
    const uint64_t start = std::max(at, cutStart);
    const bool ownId = point.named && (point.id == 0 || point.id > logCount);
    kept.push_back({&point, start, static_cast<uint32_t>(start - cutStart), ownId ? point.id : 0});
    if (ownId) ownIds.push_back(point.id);
  }
  if (logCount == 0 && kept.empty()) return;

  // Ids for the points whose own the log's markers hold (or an earlier point): the lowest free
  // above the log's. ownIds are distinct, as named points' ids are.
  std::sort(ownIds.begin(), ownIds.end());
  size_t skip = 0;
  uint32_t nextFree = logCount + 1;
  const auto freeId = [&] {
    for (; skip < ownIds.size() && ownIds[skip] <= nextFree; ++skip) {
      if (ownIds[skip] == nextFree) ++nextFree;
    }
    return nextFree++;
  };
  std::vector<IdIndex> byOwnId;  // named points' ids as the entries name them, to their place in kept
  for (size_t k = 0; k < kept.size(); ++k) {
    const bool renamed = !kept[k].point->named || (kept[k].point->id != 0 && kept[k].point->id <= logCount);
    if (renamed) kept[k].id = freeId();
    if (kept[k].point->named) byOwnId.push_back({kept[k].point->id, k});
  }
  std::sort(byOwnId.begin(), byOwnId.end(), idBefore);

  const uint32_t n = logCount + static_cast<uint32_t>(kept.size());
  appendFourCC(out, "cue ");
  appendU32LE(out, static_cast<uint32_t>(4 + kCuePointBytes * n));  // body: point count + points
  appendU32LE(out, n);                                              // number of cue points
  const auto appendPoint = [&](uint32_t id, uint32_t position) {
    appendU32LE(out, id);        // cue point id
    appendU32LE(out, position);  // play-order position
    appendFourCC(out, "data");   // chunk the point lies in
    appendU32LE(out, 0);         // chunk start
    appendU32LE(out, 0);         // block start
    appendU32LE(out, position);  // sample offset
  };
  // Both lists are in position order: merged, the log's first among equal positions.
  size_t k = 0;
  for (uint32_t i = 0; i < logCount; ++i) {
    for (; k < kept.size() && kept[k].position < markers[i].position; ++k) appendPoint(kept[k].id, kept[k].position);
    appendPoint(i + 1, markers[i].position);
  }
  for (; k < kept.size(); ++k) appendPoint(kept[k].id, kept[k].position);

  std::string list;
  appendFourCC(list, "adtl");
  for (uint32_t id = 1; id <= logCount; ++id) {
    appendEntry(list, "labl", id, nullptr, labelText(static_cast<int32_t>(id)) + '\0');
  }
  // The source's entries of the points in the cut: labels with the log's labels, since common
  // readers stop at the first entry of another kind.
  for (const AdtlEntry& entry : source.entries) {
    const IdIndex* place = findId(byOwnId, entry.cueId);
    if (!place || !kindIs(reinterpret_cast<const uint8_t*>(entry.kind), "labl")) continue;
    appendEntry(list, entry.kind, kept[place->index].id, nullptr, entry.tail);
  }
  for (uint32_t i = 0; regions && i < logCount; ++i) {
    const uint64_t end = i + 1 < logCount ? markers[i + 1].position : outputFrames;
    const uint32_t length = regionLength(markers[i].position, end);
    appendEntry(list, "ltxt", i + 1, &length, kRegionWithoutText);
  }
  for (const AdtlEntry& entry : source.entries) {
    const IdIndex* place = findId(byOwnId, entry.cueId);
    const auto* kind = reinterpret_cast<const uint8_t*>(entry.kind);
    if (!place || kindIs(kind, "labl")) continue;
    const Kept& point = kept[place->index];
    if (!kindIs(kind, "ltxt")) {
      appendEntry(list, entry.kind, point.id, nullptr, entry.tail);
      continue;
    }
    // A region as much of it as the cut holds.
    const uint64_t end = std::min<uint64_t>(uint64_t{point.point->position} + entry.sampleLength, cutEnd);
    const uint32_t length = static_cast<uint32_t>(end > point.start ? end - point.start : 0);
    appendEntry(list, entry.kind, point.id, &length, entry.tail);
  }
  if (list.size() == 4) return;  // no entry: no list
  appendFourCC(out, "LIST");
  appendU32LE(out, static_cast<uint32_t>(list.size()));
  out.append(list);
}

void t7x_writeMarkerChunks(std::string& out, const t7x_marker_t* markers, int32_t count, bool regions,
                           uint64_t outputFrames) {
  t7x_writeMergedMarkerChunks(out, markers, count, regions, SourceMarkers{}, 0, outputFrames);
}

}  // namespace extract
