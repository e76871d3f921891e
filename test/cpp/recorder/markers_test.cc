#include "recorder/markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wav_bytes.h"

namespace extract {
namespace {

using namespace std::string_literals;
using testing::chunk;
using testing::putU32;
using testing::u32At;

TEST(MarkerChunks, OneMarkerAt48000ByteForByte) {
  const t7x_marker_t marker{48000};
  std::string out;
  t7x_writeMarkerChunks(out, &marker, 1);
  std::string expected;
  appendFourCC(expected, "cue ");
  for (uint32_t v : {28u, 1u, 1u, 48000u}) appendU32LE(expected, v);
  appendFourCC(expected, "data");
  for (uint32_t v : {0u, 0u, 48000u}) appendU32LE(expected, v);
  appendFourCC(expected, "LIST");
  appendU32LE(expected, 26);
  appendFourCC(expected, "adtl");
  appendFourCC(expected, "labl");
  appendU32LE(expected, 13);
  appendU32LE(expected, 1);
  expected += std::string("Marker 1\0\0", 10);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.size(), 70u);
}

TEST(MarkerChunks, TotalBytesMatchWhatIsWritten) {
  const struct {
    int32_t count;
    uint64_t total;
  } cases[] = {{-1, 0}, {0, 0}, {1, 70}, {3, 162}, {10, 484}, {99, 24 + 46 * 99}, {100, 4626}, {125, 5826}};
  for (const auto& c : cases) {
    EXPECT_EQ(t7x_computeMarkerChunkTotalBytes(c.count), c.total) << c.count;
    std::vector<t7x_marker_t> markers(c.count > 0 ? static_cast<size_t>(c.count) : 0);
    for (size_t i = 0; i < markers.size(); ++i) markers[i].position = static_cast<uint32_t>(i * 7);
    std::string out;
    t7x_writeMarkerChunks(out, markers.data(), c.count);
    EXPECT_EQ(out.size(), c.total) << c.count;
    std::string regions;
    t7x_writeMarkerChunks(regions, markers.data(), c.count, true, 5000);
    const uint64_t ltxtBytes = 28 * markers.size();
    EXPECT_EQ(t7x_computeMarkerChunkTotalBytes(c.count, true), c.total + ltxtBytes) << c.count;
    EXPECT_EQ(regions.size(), c.total + ltxtBytes) << c.count;
    if (out.empty()) continue;
    // Sizes inside agree with the bytes: the cue chunk, then the LIST chunk to the very end.
    const uint32_t cueBody = u32At(out, 4);
    EXPECT_EQ(cueBody, 4u + 24u * static_cast<uint32_t>(c.count));
    EXPECT_EQ(out.substr(8 + cueBody, 4), "LIST");
    EXPECT_EQ(8 + cueBody + 8 + u32At(out, 8 + cueBody + 4), out.size());
    // The last label: its id and text.
    const std::string last = "Marker " + std::to_string(c.count);
    EXPECT_NE(out.find(last + std::string(1, '\0')), std::string::npos);
  }
}

// With regions the cue points and labels stay as they are; the adtl list grows by one 28-byte
// `ltxt` per marker, each running to the next marker and the last to the end of the output.
TEST(MarkerChunks, RegionsAddOneLtxtPerMarkerToTheNextOrTheEnd) {
  const t7x_marker_t markers[] = {{100}, {300}, {300}, {900}};
  std::string plain;
  t7x_writeMarkerChunks(plain, markers, 4);
  std::string withRegions;
  t7x_writeMarkerChunks(withRegions, markers, 4, true, 1000);
  ASSERT_EQ(withRegions.size(), t7x_computeMarkerChunkTotalBytes(4, true));
  ASSERT_EQ(withRegions.size(), plain.size() + 4 * 28);

  const size_t listAt = 8 + u32At(plain, 4);
  EXPECT_EQ(u32At(withRegions, listAt + 4), u32At(plain, listAt + 4) + 4 * 28);
  std::string patched = withRegions.substr(0, plain.size());
  patched.replace(listAt + 4, 4, plain.substr(listAt + 4, 4));
  EXPECT_EQ(patched, plain);  // only the LIST size differs ahead of the regions

  const uint32_t lengths[] = {200, 0, 600, 100};
  std::string expected;
  for (uint32_t id = 1; id <= 4; ++id) {
    appendFourCC(expected, "ltxt");
    appendU32LE(expected, 20);
    appendU32LE(expected, id);
    appendU32LE(expected, lengths[id - 1]);
    appendFourCC(expected, "rgn ");
    expected.append(8, '\0');  // country, language, dialect, code page
  }
  EXPECT_EQ(withRegions.substr(plain.size()), expected);

  // A last region past what 32 bits hold gets the longest length they can say.
  std::string longest;
  t7x_writeMarkerChunks(longest, markers, 1, true, uint64_t{1} << 33);
  EXPECT_EQ(u32At(longest, longest.size() - 16), UINT32_MAX);
  EXPECT_EQ(t7x_computeMarkerChunkTotalBytes(0, true), 0u);
}

TEST(MarkerChunks, EqualPositionsGetTheirOwnIds) {
  const t7x_marker_t markers[] = {{5}, {5}};
  std::string out;
  t7x_writeMarkerChunks(out, markers, 2);
  EXPECT_EQ(u32At(out, 12), 1u);
  EXPECT_EQ(u32At(out, 12 + 24), 2u);
  EXPECT_EQ(u32At(out, 12 + 4), 5u);
  EXPECT_EQ(u32At(out, 12 + 24 + 4), 5u);
}

// The recording's own markers: a `cue ` body, an `adtl` list, and what an output of a cut holds.
struct Point {
  uint32_t id, position;
  bool operator==(const Point& o) const { return id == o.id && position == o.position; }
};
struct Entry {
  std::string kind;
  uint32_t id;
  uint32_t length;   // ltxt only
  std::string tail;  // behind the id (ltxt: behind the length)
  bool operator==(const Entry& o) const { return kind == o.kind && id == o.id && length == o.length && tail == o.tail; }
};
std::ostream& operator<<(std::ostream& os, const Point& p) { return os << "{" << p.id << " at " << p.position << "}"; }
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.kind << " " << e.id << " len " << e.length << " '" << e.tail << "'}";
}

// A cue body: the count, then each point with its play-order position and sample offset alike.
std::string cueBody(const std::vector<Point>& points) {
  std::string body;
  appendU32LE(body, static_cast<uint32_t>(points.size()));
  for (const Point& p : points) {
    appendU32LE(body, p.id);
    appendU32LE(body, p.position);
    appendFourCC(body, "data");
    appendU32LE(body, 0);
    appendU32LE(body, 0);
    appendU32LE(body, p.position);
  }
  return body;
}

std::string entryChunk(const Entry& e, bool pad = true) {
  std::string body;
  appendU32LE(body, e.id);
  if (e.kind == "ltxt") appendU32LE(body, e.length);
  body += e.tail;
  char id[5] = {};
  e.kind.copy(id, 4);
  return chunk(id, body, -1, pad);
}

std::string adtlBody(const std::vector<Entry>& entries) {
  std::string body = "adtl";
  for (const Entry& e : entries) body += entryChunk(e);
  return body;
}

std::string ltxtTail(const std::string& text) { return "rgn " + std::string(8, '\0') + text; }

// What an output's marker chunks say, read as a reader of the format would: every size must add up
// to the bytes, with each odd entry's pad byte 0.
struct Written {
  std::vector<Point> points;
  std::vector<Entry> entries;
};
Written readWritten(const std::string& out) {
  Written w;
  if (out.empty()) return w;
  EXPECT_EQ(out.substr(0, 4), "cue ");
  const uint32_t cueSize = u32At(out, 4);
  const uint32_t n = u32At(out, 8);
  EXPECT_EQ(cueSize, 4 + 24 * n);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = 12 + 24 * i;
    w.points.push_back({u32At(out, at), u32At(out, at + 20)});
    EXPECT_EQ(u32At(out, at + 4), u32At(out, at + 20));  // play-order position and sample offset alike
    EXPECT_EQ(out.substr(at + 8, 4), "data");
  }
  size_t at = 8 + cueSize;
  if (at == out.size()) return w;
  EXPECT_EQ(out.substr(at, 4), "LIST");
  EXPECT_EQ(out.substr(at + 8, 4), "adtl");
  const size_t end = at + 8 + u32At(out, at + 4);
  EXPECT_EQ(end, out.size());
  for (at += 12; at + 8 <= end;) {
    const std::string kind = out.substr(at, 4);
    const uint32_t size = u32At(out, at + 4);
    const size_t fixed = kind == "ltxt" ? 8 : 4;
    w.entries.push_back(
        {kind, u32At(out, at + 8), kind == "ltxt" ? u32At(out, at + 12) : 0, out.substr(at + 8 + fixed, size - fixed)});
    at += 8 + size;
    if (size & 1u) {
      EXPECT_EQ(out[at++], '\0') << kind;
    }
  }
  EXPECT_EQ(at, end);
  return w;
}

Entry logLabel(uint32_t id) { return {"labl", id, 0, "Marker " + std::to_string(id) + '\0'}; }

struct MergeCase {
  const char* name;
  std::vector<uint32_t> log;  // positions in the cut
  std::vector<Point> cue;
  std::vector<Entry> adtl;
  uint64_t cutStart, cutEnd;
  std::vector<Point> points;
  std::vector<Entry> entries;
};

std::vector<MergeCase> mergeCases() {
  const Entry take{"labl", 7, 0, "Take 2\0"s};
  // clang-format off
  return {
      {"a point inside moves by the cut's start with its label", {}, {{7, 1500}}, {take}, 1000, 2000, {{7, 500}}, {take}},
      {"points before, at the end of, and after the cut go with their entries",
       {}, {{1, 999}, {2, 2000}, {3, 2500}, {4, 1000}}, {{"labl", 1, 0, "a"}, {"labl", 2, 0, "b"}, {"labl", 4, 0, "d"}},
       1000, 2000, {{4, 0}}, {{"labl", 4, 0, "d"}}},
      {"a region begun before the cut starts at its first frame, cut to what it holds; labels come first",
       {}, {{5, 800}}, {{"ltxt", 5, 400, ltxtTail("intro")}, {"labl", 5, 0, "Intro\0"s}}, 1000, 2000, {{5, 0}},
       {{"labl", 5, 0, "Intro\0"s}, {"ltxt", 5, 200, ltxtTail("intro")}}},
      {"a region that ends before the cut goes", {}, {{5, 500}}, {{"ltxt", 5, 400, ltxtTail("")}}, 1000, 2000, {}, {}},
      {"a region running past the cut's end ends there; a point's own ltxt of 0 stays 0",
       {}, {{6, 1900}, {8, 1950}}, {{"ltxt", 6, 300, ltxtTail("")}, {"ltxt", 8, 0, ltxtTail("x")}}, 1000, 2000,
       {{6, 900}, {8, 950}}, {{"ltxt", 6, 100, ltxtTail("")}, {"ltxt", 8, 0, ltxtTail("x")}}},
      {"ids the log holds take the lowest free above the log's; the log's come first among equal positions",
       {100, 600}, {{2, 1600}, {3, 1300}, {1, 1100}}, {{"labl", 2, 0, "two"}, {"note", 1, 0, "one\0"s}}, 1000, 2000,
       {{1, 100}, {4, 100}, {3, 300}, {2, 600}, {5, 600}},
       {logLabel(1), logLabel(2), {"labl", 5, 0, "two"}, {"note", 4, 0, "one\0"s}}},
      {"labl, note, ltxt and file text kept as stored; odd ones padded",
       {}, {{9, 10}}, {{"labl", 9, 0, "ab\0"s}, {"note", 9, 0, "abc\0"s}, {"ltxt", 9, 5, ltxtTail("r\0"s)},
                       {"file", 9, 0, std::string("WAVE\x01\x02\x03", 7)}},
       0, 100, {{9, 10}}, {{"labl", 9, 0, "ab\0"s}, {"note", 9, 0, "abc\0"s}, {"ltxt", 9, 5, ltxtTail("r\0"s)},
                           {"file", 9, 0, std::string("WAVE\x01\x02\x03", 7)}}},
      {"a second point of an id takes a free id and no entry; an entry naming no point goes",
       {}, {{3, 50}, {3, 20}}, {{"labl", 3, 0, "first"}, {"labl", 4, 0, "none"}}, 0, 100, {{1, 20}, {3, 50}},
       {{"labl", 3, 0, "first"}}},
      {"id 0 is kept; points alone write no list", {}, {{0, 5}}, {}, 0, 10, {{0, 5}}, {}},
      {"no marker in the cut: nothing", {}, {{1, 50}}, {{"labl", 1, 0, "x"}}, 0, 10, {}, {}},
      {"the log's markers alone are written as the raw functions write them", {3}, {}, {}, 0, 10, {{1, 3}},
       {logLabel(1)}},
  };
  // clang-format on
}

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class SourceMarkerMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(SourceMarkerMerge, WritesWhatTheCutHolds) {
  const MergeCase& c = GetParam();
  const std::string cue = c.cue.empty() ? std::string() : cueBody(c.cue);
  const SourceMarkers source = t7x_parseSourceMarkers(cue, c.adtl.empty() ? std::string() : adtlBody(c.adtl));
  std::vector<t7x_marker_t> log;
  for (const uint32_t position : c.log) log.push_back({position});
  std::string out = "x";  // appended to
  t7x_writeMergedMarkerChunks(out, log.data(), static_cast<int32_t>(log.size()), false, source, c.cutStart, c.cutEnd);
  EXPECT_EQ(out[0], 'x');
  const Written w = readWritten(out.substr(1));
  EXPECT_EQ(w.points, c.points);
  EXPECT_EQ(w.entries, c.entries);
  if (c.cue.empty()) {
    std::string raw = "x";
    t7x_writeMarkerChunks(raw, log.data(), static_cast<int32_t>(log.size()), false, c.cutEnd - c.cutStart);
    EXPECT_EQ(out, raw);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceMarkerMerge, ::testing::ValuesIn(mergeCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// With the log's regions, those run from log marker to log marker as ever, behind every label.
TEST(SourceMarkerMerge, TheLogsRegionsStayTheLogs) {
  const SourceMarkers source =
      t7x_parseSourceMarkers(cueBody({{1, 150}}), adtlBody({{"ltxt", 1, 10, ltxtTail("")}, {"labl", 1, 0, "s"}}));
  const t7x_marker_t log[] = {{10}, {90}};
  std::string out;
  t7x_writeMergedMarkerChunks(out, log, 2, true, source, 100, 300);
  const Written w = readWritten(out);
  EXPECT_EQ(w.points, (std::vector<Point>{{1, 10}, {3, 50}, {2, 90}}));
  EXPECT_EQ(w.entries, (std::vector<Entry>{logLabel(1),
                                           logLabel(2),
                                           {"labl", 3, 0, "s"},
                                           {"ltxt", 1, 80, ltxtTail("")},
                                           {"ltxt", 2, 110, ltxtTail("")},
                                           {"ltxt", 3, 10, ltxtTail("")}}));
}

// Bodies as found in files: counts past the body, entries cut short or too short for their fields,
// odd entries without their pad byte.
TEST(SourceMarkerParse, ReadsWhatTheBodiesHold) {
  std::string cue = cueBody({{1, 10}, {2, 20}});
  putU32(cue, 0, 1000);  // a count past the body: the two points it holds
  std::string adtl = "adtl";
  adtl += entryChunk({"labl", 1, 0, "odd"}, false);     // no pad byte behind it
  adtl += chunk("ltxt", std::string("\x02\0\0\0", 4));  // an ltxt without its length
  adtl += chunk("labl", "\x01");                        // too short for an id
  adtl += entryChunk({"note", 2, 0, "n\0"s});
  adtl += entryChunk({"labl", 2, 0, "cut"}).substr(0, 14);  // runs past the list
  const SourceMarkers markers = t7x_parseSourceMarkers(cue, adtl);
  ASSERT_EQ(markers.points.size(), 2u);
  EXPECT_EQ(markers.points[1].position, 20u);
  std::vector<Entry> entries;
  for (const AdtlEntry& e : markers.entries) {
    entries.push_back({std::string(e.kind, 4), e.cueId, e.sampleLength, e.tail});
  }
  EXPECT_EQ(entries, (std::vector<Entry>{{"labl", 1, 0, "odd"}, {"note", 2, 0, "n\0"s}}));
  // A pad byte that is there is not taken for the start of the next entry.
  std::string padded = "adtl" + entryChunk({"labl", 1, 0, "odd"}) + entryChunk({"labl", 1, 0, "next"});
  EXPECT_EQ(t7x_parseSourceMarkers(cue, padded).entries.size(), 2u);
  for (const std::string& junk : {std::string(), std::string("adt"), std::string("abc"), std::string(3, '\xff')}) {
    EXPECT_TRUE(t7x_parseSourceMarkers(junk, junk).points.empty());
  }
}

}  // namespace
}  // namespace extract
