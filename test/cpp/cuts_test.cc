#include "common/cuts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace extract {
namespace {

TEST(Cuts, FramesToReadMergeOverlappingAndTouchingRanges) {
  const auto cut = [](uint64_t start, uint64_t end) {
    CutTarget target;
    target.startFrame = start;
    target.endFrame = end;
    return target;
  };
  const std::vector<FrameRange> ranges = framesToRead({cut(50, 60), cut(0, 10), cut(5, 20), cut(20, 30), cut(70, 70)});
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 0u);
  EXPECT_EQ(ranges[0].end, 30u);
  EXPECT_EQ(ranges[1].start, 50u);
  EXPECT_EQ(ranges[1].end, 60u);
  EXPECT_EQ(framesWithin(ranges, 25, 30), 5u + 5u);  // 25..30 and 50..55
}

// Batches of 8 frames of one-byte samples (each the frame's number, plus 100 a channel), cut
// into overlapping and separate cuts: every output holds exactly its cut's frames, in order.
TEST(Cuts, EachBatchGoesToEveryCutThatHoldsItsFrames) {
  TempDir temp;
  const std::string dir = temp.path();
  const std::vector<std::pair<uint64_t, uint64_t>> ranges = {{1, 7}, {3, 12}, {9, 10}, {0, 16}};
  std::vector<OutputFile> outputs;
  outputs.reserve(ranges.size() * 2);
  std::vector<CutTarget> cuts(ranges.size());
  for (size_t c = 0; c < ranges.size(); ++c) {
    cuts[c].startFrame = ranges[c].first;
    cuts[c].endFrame = ranges[c].second;
    for (size_t channel : {0u, 2u}) {  // channel 1 is not written
      outputs.emplace_back(dir + "/cut" + std::to_string(c) + "-ch" + std::to_string(channel));
      cuts[c].outputs[channel] = &outputs.back();
    }
  }
  for (uint64_t first : {0u, 8u}) {  // two batches of 8 frames
    for (size_t channel : {0u, 2u}) {
      std::vector<uint8_t> samples(8);
      for (size_t i = 0; i < 8; ++i) samples[i] = static_cast<uint8_t>(100 * channel + first + i);
      appendToCuts(cuts, channel, samples.data(), first, 8, 1, false);
    }
  }
  EXPECT_EQ(bytesWrittenTo(cuts), 2u * (6 + 9 + 1 + 16));
  commitOutputs(outputs);

  for (size_t c = 0; c < ranges.size(); ++c) {
    for (size_t channel : {0u, 2u}) {
      std::ifstream in(dir + "/cut" + std::to_string(c) + "-ch" + std::to_string(channel), std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string expected;
      for (uint64_t f = ranges[c].first; f < ranges[c].second; ++f) expected.push_back(static_cast<char>(100 * channel + f));
      EXPECT_EQ(got, expected) << "cut " << c << " channel " << channel;
    }
  }
}

}  // namespace
}  // namespace extract
