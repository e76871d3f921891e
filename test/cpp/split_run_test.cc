#include "common/job/split_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "common/job/workers.h"

namespace extract {
namespace {

// A cancel that comes while a round's blocks are read ends the round at the blocks under way: from
// a slow card a round is many seconds of reads. Nothing is written (a scan), one worker, so the
// reads after the cancel are exactly the one under way.
TEST(CopyCuts, ACancelStopsBeforeTheNextBlockIsRead) {
  constexpr uint64_t kFrames = 3 * kBlocksPerBatch;
  std::atomic<bool> cancel{false};
  JobControl control;
  control.cancel = &cancel;
  std::atomic<int> reads{0};
  BlockSource source;
  source.layout = SlotLayout{1, 4, 0, 4};
  source.blockFrames = 1;
  source.blockBytes = 4;
  source.read = [&](uint64_t, uint64_t, uint8_t* dst) {
    std::memset(dst, 0, 4);
    if (reads.fetch_add(1) + 1 == 3) cancel = true;
  };
  CutTarget cut;
  cut.endFrame = kFrames;
  EXPECT_THROW(copyCuts(source, {0}, {cut}, 1, control, false), Cancelled);
  EXPECT_EQ(reads.load(), 3);
}

}  // namespace
}  // namespace extract
