/*
 * Checks the deinterleaving kernels against a byte-by-byte reading of the slot layout. A shape
 * fixes the layout, frame count and wanted channels; its input is computed from the shape alone,
 * so a test can rebuild the same bytes later. One checker runs whichever kernel it is handed,
 * compares each wanted channel's run and looks for writes elsewhere in the buffers. The totaling
 * test wraps its kernel in a lambda to reuse that checker, then recomputes the totals sample by
 * sample.
 */
#include "common/kernels/deinterleave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/le.h"

namespace extract {
namespace {

struct Shape {
  SlotLayout layout;
  size_t frames;
  uint32_t selectMask;  // bit c selects channel c
};

std::string describe(const Shape& s) {
  return std::to_string(s.layout.channels) + " ch, slot " + std::to_string(s.layout.slotBytes) + "/" +
         std::to_string(s.layout.sampleOffset) + "/" + std::to_string(s.layout.sampleBytes) + ", " +
         std::to_string(s.frames) + " frames, mask " + std::to_string(s.selectMask);
}

// The shape's interleaved frames: bytes in a pattern that repeats only after many frames.
std::vector<uint8_t> inputOf(const Shape& shape) {
  std::vector<uint8_t> input(shape.frames * static_cast<size_t>(shape.layout.channels * shape.layout.slotBytes));
  // The middle term shifts the pattern every 256 bytes, where i * 131 alone would start over: byte
  // 0 is 1, byte 256 is 8.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + 1);
  return input;
}

void checkShape(const Shape& shape,
                const std::function<void(const uint8_t*, size_t, const SlotLayout&, uint8_t* const*)>& split) {
  const SlotLayout& l = shape.layout;
  const size_t frameBytes = static_cast<size_t>(l.channels * l.slotBytes);
  const std::vector<uint8_t> input = inputOf(shape);
  const size_t run = shape.frames * static_cast<size_t>(l.sampleBytes);
  // Every channel gets a buffer, wanted or not, with 32 bytes past the run. The 0xCC fill shows up
  // stray writes.
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(l.channels), std::vector<uint8_t>(run + 32, 0xCC));
  uint8_t* out[32] = {nullptr};
  for (int c = 0; c < l.channels; ++c) {
    // An unselected channel keeps its null pointer, which tells the kernel to skip it.
    if (shape.selectMask >> c & 1u) out[c] = buffers[static_cast<size_t>(c)].data();
  }
  split(input.data(), shape.frames, l, out);
  for (int c = 0; c < l.channels; ++c) {
    const std::vector<uint8_t>& got = buffers[static_cast<size_t>(c)];
    const bool wanted = shape.selectMask >> c & 1u;
    int wrong = 0;
    for (size_t i = 0; i < shape.frames && wanted; ++i) {
      for (int b = 0; b < l.sampleBytes; ++b) {
        const uint8_t want = input[i * frameBytes + static_cast<size_t>(c * l.slotBytes + l.sampleOffset + b)];
        // The count rises only on a mismatch, so each channel reports just its first wrong byte.
        if (got[i * static_cast<size_t>(l.sampleBytes) + static_cast<size_t>(b)] != want && wrong++ == 0) {
          ADD_FAILURE() << describe(shape) << ": channel " << c << " frame " << i << " byte " << b;
        }
      }
    }
    // A wanted channel is checked from the end of its run, an unwanted one from byte 0. With 3
    // frames of 3 bytes, bytes 9 to 40 must still be 0xCC.
    for (size_t b = wanted ? run : 0; b < got.size(); ++b) {
      if (got[b] != 0xCC) {
        ADD_FAILURE() << describe(shape) << ": channel " << c << " written at byte " << b << " outside its run";
        break;
      }
    }
  }
}

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  const size_t frameCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 16, 17, 100, 2560};
  for (int channels : {1, 2, 3, 4, 5, 7, 8, 24, 31, 32}) {
    // Shifting a 32-bit value by 32 is undefined, so 32 channels need the mask spelled out.
    const uint32_t all = channels == 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    for (size_t frames : frameCounts) {
      // All channels, then channels 0 and 2, then the first and the 32nd, each limited to those
      // the layout has.
      for (uint32_t mask : {all, all & 0x5u, all & 0x80000001u}) {
        out.push_back({{channels, 4, 1, 3}, frames, mask});                                            // session slots
        for (int bytes : {1, 2, 3, 4, 5}) out.push_back({{channels, bytes, 0, bytes}, frames, mask});  // recordings
      }
    }
  }
  return out;
}

TEST(Deinterleave, EveryLayoutMatchesTheSlotsAndStaysInsideTheRuns) {
  for (const Shape& shape : shapes()) checkShape(shape, deinterleave);
}

TEST(Deinterleave, ThePortableLoopAgrees) {
  for (const Shape& shape : shapes()) checkShape(shape, deinterleavePortable);
}

// The pass that also totals 3-byte samples: the same runs, and each wanted channel's min, max and
// sum of squares of its samples read as signed 24-bit values.
TEST(Deinterleave, TotalingSplitsTheSameAndTotalsEveryWantedSample) {
  int checked = 0;
  for (const Shape& shape : shapes()) {
    const SlotLayout& l = shape.layout;
    if (l.sampleBytes != 3) continue;
    std::vector<SampleTotals> totals(static_cast<size_t>(l.channels));
    bool ran = false;
    checkShape(shape, [&](const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out) {
      ran = deinterleaveTotaling(input, frames, layout, out, totals.data());
      // Without a totaling pass the runs must still be filled, or checkShape would report failures
      // before the skip below is reached.
      if (!ran) deinterleave(input, frames, layout, out);
    });
    if (!ran) GTEST_SKIP() << "no totaling pass on this processor";
    ++checked;
    const size_t frameBytes = static_cast<size_t>(l.channels * l.slotBytes);
    const std::vector<uint8_t> input = inputOf(shape);
    for (int c = 0; c < l.channels; ++c) {
      if (!(shape.selectMask >> c & 1u)) continue;
      SampleTotals want;
      for (size_t i = 0; i < shape.frames; ++i) {
        const int32_t v =
            readS24LE(input.data() + i * frameBytes + static_cast<size_t>(c * l.slotBytes + l.sampleOffset));
        want.lo = std::min(want.lo, v);
        want.hi = std::max(want.hi, v);
        // Squared as doubles, since a 24-bit sample's square can reach 2^46, beyond int32_t.
        want.squares += double(v) * double(v);
      }
      const SampleTotals& got = totals[static_cast<size_t>(c)];
      EXPECT_EQ(got.lo, want.lo) << describe(shape) << ", channel " << c;
      EXPECT_EQ(got.hi, want.hi) << describe(shape) << ", channel " << c;
      EXPECT_NEAR(got.squares, want.squares, want.squares * 1e-6) << describe(shape) << ", channel " << c;
    }
  }
  // Fails if no shape had 3-byte samples, when the loop would have compared nothing.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
