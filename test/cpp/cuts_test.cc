#include "common/job/cuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
      for (uint64_t f = ranges[c].first; f < ranges[c].second; ++f)
        expected.push_back(static_cast<char>(100 * channel + f));
      EXPECT_EQ(got, expected) << "cut " << c << " channel " << channel;
    }
  }
}

// A block split and measured in one pass has the runs and levels of one split and measured after:
// with and without envelope points, for a cut over the whole block and for one that starts and
// ends inside it (its pieces at the edges take the two passes).
TEST(Cuts, MeasuringWhileSplittingMatchesMeasuringTheRuns) {
  struct Case {
    SlotLayout layout;
    uint64_t start;
    uint64_t end;
    uint32_t points;
  };
  const Case cases[] = {
      {{8, 3, 0, 3}, 0, 5000, 0},  // recording frames
      {{8, 3, 0, 3}, 0, 5000, 97},
      {{8, 4, 1, 3}, 1500, 4600, 61},  // session slots
      {{5, 3, 0, 3}, 1500, 4600, 0},   // a group of four and one more
  };
  constexpr uint64_t kFrames = 5000;
  for (const Case& k : cases) {
    const SlotLayout& l = k.layout;
    const size_t frameBytes = static_cast<size_t>(l.channels * l.slotBytes);
    std::vector<uint8_t> input(kFrames * frameBytes);
    uint32_t random = 12345;
    for (uint64_t f = 0; f < kFrames; ++f) {
      for (int c = 0; c < l.channels; ++c) {
        random = random * 1664525u + 1013904223u;
        int32_t v = static_cast<int32_t>(random >> 8) - (1 << 23);  // any 24-bit value
        v /= c + 1;                                                 // channels of different levels
        if (f == 3333 && c == 0) v = -(1 << 23);                    // full scale, mid-block
        uint8_t* at = input.data() + f * frameBytes + static_cast<size_t>(c * l.slotBytes + l.sampleOffset);
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
        at[2] = static_cast<uint8_t>(v >> 16);
      }
    }
    std::vector<int32_t> selected;
    for (int32_t c = 0; c < l.channels; ++c) {
      if (c != 1) selected.push_back(c);
    }
    LevelMeter together(SampleCoding::kSigned24, selected, 1, k.end - k.start, k.points);
    LevelMeter apart(SampleCoding::kSigned24, selected, 1, k.end - k.start, k.points);
    std::vector<std::vector<uint8_t>> buffers(2 * kMaxChannels, std::vector<uint8_t>(kFrames * 3 + 32));
    std::array<uint8_t*, kMaxChannels> runsTogether{};
    std::array<uint8_t*, kMaxChannels> runsApart{};
    for (int32_t c : selected) {
      runsTogether[static_cast<size_t>(c)] = buffers[static_cast<size_t>(c)].data();
      runsApart[static_cast<size_t>(c)] = buffers[kMaxChannels + static_cast<size_t>(c)].data();
    }
    std::vector<CutTarget> cuts(1);
    cuts[0].startFrame = k.start;
    cuts[0].endFrame = k.end;
    cuts[0].meter = &together;
    splitAndMeasure(input.data(), l, cuts, 0, BatchBlock{0, kFrames, &runsTogether});
    cuts[0].meter = &apart;
    deinterleave(input.data(), kFrames, l, runsApart.data());
    measureBlock(cuts, 0, BatchBlock{0, kFrames, &runsApart});

    const std::string label = std::to_string(l.channels) + " ch, slot " + std::to_string(l.slotBytes) + ", cut " +
                              std::to_string(k.start) + ".." + std::to_string(k.end) + ", " + std::to_string(k.points) +
                              " points";
    for (int32_t c : selected) {
      const size_t i = static_cast<size_t>(c);
      EXPECT_TRUE(std::equal(runsTogether[i], runsTogether[i] + kFrames * 3, runsApart[i]))
          << label << ", channel " << c;
      const Levels got = together.levels(c, -60);
      const Levels want = apart.levels(c, -60);
      EXPECT_EQ(got.peakDb, want.peakDb) << label << ", channel " << c;
      EXPECT_NEAR(got.rmsDb, want.rmsDb, 1e-4) << label << ", channel " << c;
      EXPECT_EQ(got.envelope, want.envelope) << label << ", channel " << c;
    }
  }
}

}  // namespace
}  // namespace extract
