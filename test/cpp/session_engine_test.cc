/*
 * Checks the arithmetic that turns a frame range into blocks, files and batches, then the worker
 * that unpacks one block, then the output header. A range is first mapped to whole blocks; each
 * block has a place in one file and a span of frames that falls in the range, and the blocks are
 * grouped into batches. The worker takes interleaved 32-bit slots and writes a run of 3-byte
 * samples for each channel. All of it runs on numbers and buffers in memory, without a session
 * file.
 */
#include "session/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "common/job/workers.h"
#include "common/le.h"

namespace extract {
namespace {

// ---- Range and block arithmetic ----

struct RangeCase {
  const char* name;
  int32_t channels;
  uint64_t startFrame;
  uint64_t endFrame;
  int32_t framesPerBlock;
  // Blocks are numbered on across files, and endBlock is one past the last.
  uint64_t firstBlock;
  uint64_t endBlock;
  std::pair<uint64_t, int32_t> batches;  // (full, partial) batches of the range
};

class SessionRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SessionRange, BlocksFilesAndBatches) {
  const RangeCase& c = GetParam();
  const int32_t f = framesPerBlock(c.channels);
  EXPECT_EQ(f, c.framesPerBlock);
  const BlockRange range = blockRange(c.startFrame, c.endFrame, f);
  EXPECT_EQ(range.first, c.firstBlock);
  EXPECT_EQ(range.end, c.endBlock);
  // The partial count is the number of blocks left over. The cases rest on 48 blocks a batch:
  // 1,125 blocks are 23 full batches (1,104) and 21 more.
  const BatchCounts counts = batchCounts(range.end - range.first, kBlocksPerBatch);
  EXPECT_EQ(counts.full, c.batches.first);
  EXPECT_EQ(counts.partial, c.batches.second);
  // The blocks' spans add up to the range, frame for frame.
  uint64_t frames = 0;
  for (uint64_t b = range.first; b < range.end; ++b) {
    const FrameSpan span = framesInBlock(b, f, c.startFrame, c.endFrame);
    // No block of the range may contribute nothing. An empty range has no blocks, so the loop is
    // skipped and the sum stays 0.
    EXPECT_LT(span.first, span.end) << b;
    frames += span.end - span.first;
  }
  EXPECT_EQ(frames, c.endFrame - c.startFrame);
}

constexpr uint64_t k48k = 48000;
constexpr uint64_t kFile32 = 13107 * 2560;  // frames in a full file at 32 channels

// across_a_file_boundary takes the last frame of block 13106, all of 13107 and one frame of 13108,
// so its end is 13109. The empty range at frame 5,000 gives blocks 0 to 0, not block 1 where that
// frame lies. The ull factors matter: 3 x 13,107 x 81,920 is 3,221,176,320, more than a 32-bit int
// holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRange,
    ::testing::Values(RangeCase{"ch32_0_60s", 32, 0, 60 * k48k, 2560, 0, 1125, {23, 21}},
                      RangeCase{"ch32_0_700s_two_files", 32, 0, 700 * k48k, 2560, 0, 13125, {273, 21}},
                      RangeCase{"ch24_0_60s", 24, 0, 60 * k48k, 3413, 0, 844, {17, 28}},
                      RangeCase{"end_on_a_file_start", 32, 0, kFile32, 2560, 0, 13107, {273, 3}},
                      RangeCase{"start_and_end_inside_blocks", 32, 1 * k48k, 2 * k48k, 2560, 18, 38, {0, 20}},
                      RangeCase{"across_a_file_boundary", 32, kFile32 - 1, kFile32 + 2561, 2560, 13106, 13109, {0, 3}},
                      RangeCase{"start_in_a_later_file",
                                1,
                                3 * 13107 * 81920ull + 5,
                                3 * 13107 * 81920ull + 6,
                                81920,
                                3 * 13107,
                                3 * 13107 + 1,
                                {0, 1}},
                      RangeCase{"empty_range", 32, 5000, 5000, 2560, 0, 0, {0, 0}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(SessionRange, BytesPerBlockAndSkippedSlots) {
  EXPECT_EQ(3 * framesPerBlock(32), 7680);
  EXPECT_EQ(3 * framesPerBlock(24), 10239);
  // 24 channels fit 3,413 times into the 81,920 slots, which uses 81,912 of them.
  EXPECT_EQ(kSlotsPerBlock - framesPerBlock(24) * 24, 8);
}

// Every file has 0x8000 bytes before its first block and holds 13,107 blocks of 0x50000 bytes, so
// block 26,219 (2 x 13,107 + 5) is the sixth block of file 2.
TEST(SessionRange, BlockPlaces) {
  const struct {
    uint64_t block, file, offset;
  } cases[] = {
      {0, 0, 0x8000},
      {1, 0, 0x8000 + 0x50000},
      {13106, 0, 0x8000 + 13106ull * 0x50000},
      {13107, 1, 0x8000},
      {2 * 13107 + 5, 2, 0x8000 + 5ull * 0x50000},
  };
  for (const auto& c : cases) {
    const BlockPlace place = blockPlace(c.block);
    EXPECT_EQ(place.file, c.file) << c.block;
    EXPECT_EQ(place.offset, c.offset) << c.block;
  }
  // With one more block the file would pass 4 GiB.
  EXPECT_EQ(blockPlace(13106).offset + kBlockBytes, 0x8000 + 0xFFFF0000ull);  // a full file ends there
}

TEST(SessionRange, FramesInTheEdgeBlocks) {
  // Frames 48,000 .. 95,999 at 2,560 frames a block: block 18 from frame 1,920, block 37 to 1,280.
  const FrameSpan first = framesInBlock(18, 2560, 48000, 96000);
  EXPECT_EQ(first.first, 1920u);
  EXPECT_EQ(first.end, 2560u);
  const FrameSpan last = framesInBlock(37, 2560, 48000, 96000);
  EXPECT_EQ(last.first, 0u);
  EXPECT_EQ(last.end, 1280u);
  // Block 20 covers frames 51,200 to 53,759, wholly inside the range, so nothing is trimmed. Spans
  // count from the block's own first frame.
  const FrameSpan inner = framesInBlock(20, 2560, 48000, 96000);
  EXPECT_EQ(inner.first, 0u);
  EXPECT_EQ(inner.end, 2560u);
}

// ---- The unpack worker ----

// Slot value: the sample (channel and frame) in the upper 24 bits, junk in the low byte.
uint32_t sampleOf(int32_t channel, int32_t frame) {
  // The frame needs 17 bits, since one channel has 81,920 frames a block, and channels up to 31
  // need 5 more. The two never overlap and stay within 24 bits: channel 3, frame 5 is 393,216 + 5.
  return (static_cast<uint32_t>(channel) << 17 | static_cast<uint32_t>(frame)) & 0xFFFFFF;
}

class SessionWorker : public ::testing::TestWithParam<int32_t> {};

TEST_P(SessionWorker, UnpacksEveryChannelAndWritesNothingElse) {
  const int32_t channels = GetParam();
  const int32_t frames = framesPerBlock(channels);
  std::vector<uint8_t> input(kBlockBytes, 0xEE);  // junk in the unused slots at the end
  for (int32_t i = 0; i < frames; ++i) {
    for (int32_t k = 0; k < channels; ++k) {
      writeU32LE(&input[4 * static_cast<size_t>(i * channels + k)], sampleOf(k, i) << 8 | 0x5A);
    }
  }
  // Each run gets room for a whole block's slots, to show that nothing past its 3 * F bytes is written.
  const size_t room = 3 * static_cast<size_t>(kSlotsPerBlock);
  // 0xCC marks bytes not yet written. At one channel the run fills the whole room, so the check
  // past its end has nothing to look at.
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(channels), std::vector<uint8_t>(room, 0xCC));
  thread_data record;
  record.channels = channels;
  record.input = input.data();
  // Only the pointers of the channels in use are set; the worker must not need the others.
  for (int32_t k = 0; k < channels; ++k) record.out[static_cast<size_t>(k)] = out[static_cast<size_t>(k)].data();

  extractThd(&record);

  for (int32_t k = 0; k < channels; ++k) {
    const std::vector<uint8_t>& run = out[static_cast<size_t>(k)];
    int32_t wrong = 0;
    for (int32_t i = 0; i < frames; ++i) {
      const uint32_t got = run[3 * i] | run[3 * i + 1] << 8 | run[3 * i + 2] << 16;
      // The counter goes up on each mismatch, but only the first three of a channel are printed.
      if (got != sampleOf(k, i) && wrong++ < 3) ADD_FAILURE() << "channel " << k << " frame " << i;
    }
    EXPECT_EQ(wrong, 0) << "channel " << k;
    for (size_t b = 3 * static_cast<size_t>(frames); b < room; ++b) {
      if (run[b] != 0xCC) {
        ADD_FAILURE() << "channel " << k << " written past its run at byte " << b;
        break;
      }
    }
  }
}

// 1 and 32 are the ends of the allowed range. 3, 7, 24 and 31 do not divide 81,920 and so leave
// unused slots at the block's end; the other counts fill it.
INSTANTIATE_TEST_SUITE_P(ChannelCounts, SessionWorker, ::testing::Values(1, 2, 3, 7, 16, 24, 31, 32));

TEST(SessionWorker, IgnoresAChannelCountOutsideItsRange) {
  std::vector<uint8_t> input(kBlockBytes, 0x11);
  std::vector<uint8_t> out(3 * static_cast<size_t>(kSlotsPerBlock), 0xCC);
  for (int32_t channels : {0, -1, 33}) {
    thread_data record;
    record.channels = channels;
    record.input = input.data();
    // All pointers lead to the one buffer, so a write through any of them would show.
    record.out.fill(out.data());
    extractThd(&record);
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xCC), out) << channels;
  }
}

// ---- The output header ----

TEST(SessionHeader, FieldByField) {
  // The RIFF size is 36 header bytes plus the data, and the byte rate is 48,000 x 3, for one
  // channel of 24 bits.
  const std::string h = sessionWavHeader(48000, 1440000);
  ASSERT_EQ(h.size(), kWavHeaderBytes);
  const auto* p = reinterpret_cast<const uint8_t*>(h.data());
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  EXPECT_EQ(readU32LE(p + 4), 1440036u);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(readU32LE(p + 16), 16u);
  EXPECT_EQ(readU16LE(p + 20), 1);
  EXPECT_EQ(readU16LE(p + 22), 1);
  EXPECT_EQ(readU32LE(p + 24), 48000u);
  EXPECT_EQ(readU32LE(p + 28), 144000u);
  EXPECT_EQ(readU16LE(p + 32), 3);
  EXPECT_EQ(readU16LE(p + 34), 24);
  EXPECT_EQ(h.substr(36, 4), "data");
  EXPECT_EQ(readU32LE(p + 40), 1440000u);
}

TEST(SessionHeader, Rf64PastWhatARiffSizeHolds) {
  // The pad byte of an odd size keeps the RIFF size even: 0xFFFFFFFE is the largest that fits.
  const uint64_t fits = 0xFFFFFFFFull - 36 - 1;
  const std::string largest = sessionWavHeader(48000, fits);
  EXPECT_EQ(largest.substr(0, 4), "RIFF");
  EXPECT_EQ(readU32LE(reinterpret_cast<const uint8_t*>(largest.data()) + 4), 0xFFFFFFFEu);
  // 36 + 0xFFFFFFDB alone would still fit, but the pad byte brings the sum to 2^32.
  EXPECT_EQ(sessionWavHeader(48000, fits + 1).substr(0, 4), "RF64");  // odd: its pad byte passes
  const uint64_t dataBytes = 3ull * 0x60000000;                       // 4.5 GiB
  const std::string h = sessionWavHeader(48000, dataBytes);
  ASSERT_EQ(h.size(), kWavHeaderBytes + 36);
  const auto* p = reinterpret_cast<const uint8_t*>(h.data());
  EXPECT_EQ(h.substr(0, 4), "RF64");
  EXPECT_EQ(readU32LE(p + 4), 0xFFFFFFFFu);
  EXPECT_EQ(h.substr(8, 8), "WAVEds64");
  // The ds64 body starts at 20: the RIFF size, the data size, then the frame count, which is the
  // data size over 3.
  EXPECT_EQ(readU64LE(p + 20), h.size() - 8 + dataBytes);
  EXPECT_EQ(readU64LE(p + 28), dataBytes);
  EXPECT_EQ(readU64LE(p + 36), 0x60000000u);
  // From byte 48 on, behind the 36-byte ds64 chunk, the fmt chunk and the data id match those of a
  // plain header. The 32-bit data size after them holds only the marker 0xFFFFFFFF.
  EXPECT_EQ(h.substr(48, 28), sessionWavHeader(48000, 0).substr(12, 28));
  EXPECT_EQ(readU32LE(p + 76), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace extract
