#include "common/deinterleave.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

void checkShape(const Shape& shape, const std::function<void(const uint8_t*, size_t, const SlotLayout&, uint8_t* const*)>& split) {
  const SlotLayout& l = shape.layout;
  const size_t frameBytes = static_cast<size_t>(l.channels * l.slotBytes);
  std::vector<uint8_t> input(shape.frames * frameBytes);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + 1);
  const size_t run = shape.frames * static_cast<size_t>(l.sampleBytes);
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(l.channels), std::vector<uint8_t>(run + 32, 0xCC));
  uint8_t* out[32] = {nullptr};
  for (int c = 0; c < l.channels; ++c) {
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
        if (got[i * static_cast<size_t>(l.sampleBytes) + static_cast<size_t>(b)] != want && wrong++ == 0) {
          ADD_FAILURE() << describe(shape) << ": channel " << c << " frame " << i << " byte " << b;
        }
      }
    }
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
    const uint32_t all = channels == 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    for (size_t frames : frameCounts) {
      for (uint32_t mask : {all, all & 0x5u, all & 0x80000001u}) {
        out.push_back({{channels, 4, 1, 3}, frames, mask});  // session slots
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

}  // namespace
}  // namespace extract
