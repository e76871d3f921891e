#include "recorder/markers.h"

#include <gtest/gtest.h>

#include <vector>

#include "wav_bytes.h"

namespace extract {
namespace {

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

}  // namespace
}  // namespace extract
