#include "common/kernels/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "common/job/job.h"
#include "common/le.h"

namespace extract {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Little-endian bytes of full-scale-1.0 values in the given coding.
std::vector<uint8_t> encode(SampleCoding coding, const std::vector<double>& values) {
  std::vector<uint8_t> out;
  for (double v : values) {
    uint8_t b[8] = {0};
    size_t n = 0;
    switch (coding) {
      case SampleCoding::kUnsigned8:
        b[0] = static_cast<uint8_t>(std::lround(v * 128) + 128);
        n = 1;
        break;
      case SampleCoding::kSigned16:
        writeU16LE(b, static_cast<uint16_t>(std::lround(v * 32768)));
        n = 2;
        break;
      case SampleCoding::kSigned24:
        writeU32LE(b, static_cast<uint32_t>(std::lround(v * 8388608)));
        n = 3;
        break;
      case SampleCoding::kSigned32:
        writeU32LE(b, static_cast<uint32_t>(std::llround(v * 2147483648.0)));
        n = 4;
        break;
      case SampleCoding::kFloat32: {
        const float f = static_cast<float>(v);
        std::memcpy(b, &f, 4);
        n = 4;
        break;
      }
      case SampleCoding::kFloat64:
        std::memcpy(b, &v, 8);
        n = 8;
        break;
      case SampleCoding::kUnknown: break;
    }
    out.insert(out.end(), b, b + n);
  }
  return out;
}

// One channel's levels of `values`, given as one run by worker 0.
Levels measureOne(SampleCoding coding, const std::vector<double>& values, uint32_t points = 0) {
  const std::vector<uint8_t> bytes = encode(coding, values);
  LevelMeter meter(coding, {0}, 1, values.size(), points);
  const uint8_t* runs[kMaxChannels] = {bytes.data()};
  meter.addBlock(0, runs, 0, values.size(), 0);
  return meter.levels(0, -60);
}

double db(double linear) { return 20 * std::log10(linear); }

struct CodingCase {
  const char* name;
  SampleCoding coding;
};

class EveryCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(EveryCoding, PeakRmsAndSilence) {
  const SampleCoding coding = GetParam().coding;
  // Half scale and its negative: peak and RMS both -6.02 dBFS.
  const Levels half = measureOne(coding, {0.5, -0.5, 0.5, -0.5});
  EXPECT_TRUE(half.measured);
  EXPECT_NEAR(half.peakDb, db(0.5), 1e-6);
  EXPECT_NEAR(half.rmsDb, db(0.5), 1e-6);
  EXPECT_FALSE(half.silent);
  // The most negative value is full scale.
  EXPECT_NEAR(measureOne(coding, {0, -1.0, 0, 0}).peakDb, 0, 1e-9);
  // Digital silence.
  const Levels zero = measureOne(coding, {0, 0, 0});
  EXPECT_EQ(zero.peakDb, -kInf);
  EXPECT_EQ(zero.rmsDb, -kInf);
  EXPECT_TRUE(zero.silent);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, EveryCoding,
    ::testing::Values(CodingCase{"u8", SampleCoding::kUnsigned8}, CodingCase{"s16", SampleCoding::kSigned16},
                      CodingCase{"s24", SampleCoding::kSigned24}, CodingCase{"s32", SampleCoding::kSigned32},
                      CodingCase{"f32", SampleCoding::kFloat32}, CodingCase{"f64", SampleCoding::kFloat64}),
    [](const ::testing::TestParamInfo<CodingCase>& info) { return std::string(info.param.name); });

TEST(Levels, TheVectorPathsAgreeWithASumOverEverySample) {
  // Lengths around the 8- and 16-sample steps, their load margins and the float flush, extremes
  // anywhere.
  std::mt19937 random(7);
  for (SampleCoding coding : {SampleCoding::kSigned16, SampleCoding::kSigned24}) {
    const double top = coding == SampleCoding::kSigned16 ? 32768 : 8388608;
    for (size_t n : {1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 24, 27, 31, 33, 1000, 4099, 81920}) {
      std::vector<double> values(n);
      double peak = 0;
      double squares = 0;
      for (double& v : values) {
        v = std::floor((static_cast<double>(random()) / random.max() * 2 - 1) * (top - 1)) / top;
        peak = std::max(peak, std::fabs(v));
        squares += v * v;
      }
      const Levels got = measureOne(coding, values);
      EXPECT_NEAR(got.peakDb, db(peak), 1e-9) << n;
      // The vector path sums squares as floats for a few thousand samples at a time.
      EXPECT_NEAR(got.rmsDb, db(std::sqrt(squares / n)), 1e-4) << n;
    }
  }
}

TEST(Levels, ThresholdUnknownCodingAndFloatOvers) {
  const std::vector<uint8_t> bytes = encode(SampleCoding::kSigned16, {0.001, -0.001});  // -60 dBFS
  LevelMeter meter(SampleCoding::kSigned16, {0}, 1, 2, 0);
  const uint8_t* runs[kMaxChannels] = {bytes.data()};
  meter.addBlock(0, runs, 0, 2, 0);
  EXPECT_TRUE(meter.levels(0, -59).silent);
  EXPECT_FALSE(meter.levels(0, -61).silent);

  EXPECT_FALSE(measureOne(SampleCoding::kUnknown, {0.5}).measured);
  EXPECT_FALSE(measureOne(SampleCoding::kUnknown, {0.5}).silent);
  EXPECT_NEAR(measureOne(SampleCoding::kFloat32, {2.0, 0}).peakDb, db(2.0), 1e-9);

  EXPECT_EQ(sampleCoding(1, 24), SampleCoding::kSigned24);  // PCM
  EXPECT_EQ(sampleCoding(1, 8), SampleCoding::kUnsigned8);
  EXPECT_EQ(sampleCoding(3, 32), SampleCoding::kFloat32);  // IEEE float
  EXPECT_EQ(sampleCoding(3, 16), SampleCoding::kUnknown);
  EXPECT_EQ(sampleCoding(6, 8), SampleCoding::kUnknown);  // A-law
  EXPECT_EQ(sampleCoding(1, 20), SampleCoding::kUnknown);
}

// Blocks of uneven sizes, skipped leading frames and several channels, split over workers that run
// at once: totals and every envelope point equal those of one pass over the whole range.
TEST(Levels, BlocksOverConcurrentWorkersMatchOnePass) {
  constexpr size_t kFrames = 10007;
  constexpr uint32_t kPoints = 97;
  const std::vector<int32_t> channels = {1, 4};
  std::vector<std::vector<double>> values(2, std::vector<double>(kFrames));
  for (size_t c = 0; c < 2; ++c) {
    for (size_t i = 0; i < kFrames; ++i) values[c][i] = std::sin(0.013 * i * (c + 1)) * (c ? 0.25 : 0.9);
  }
  std::vector<std::vector<uint8_t>> bytes = {encode(SampleCoding::kSigned24, values[0]),
                                             encode(SampleCoding::kSigned24, values[1])};
  LevelMeter meter(SampleCoding::kSigned24, channels, 4, kFrames, kPoints);
  // Blocks as [first, end) of the range, four to a batch; each run starts 5 frames early.
  std::vector<std::pair<size_t, size_t>> blocks;
  for (size_t first = 0, size = 1; first < kFrames; first += size, size = size * 3 % 701 + 1) {
    blocks.push_back({first, std::min(kFrames, first + size)});
  }
  constexpr size_t kSkip = 5;
  for (size_t b = 0; b < blocks.size(); b += 4) {
    std::vector<std::thread> batch;
    for (size_t w = 0; w < 4 && b + w < blocks.size(); ++w) {
      batch.emplace_back([&, w] {
        const auto [first, end] = blocks[b + w];
        const uint8_t* runs[kMaxChannels] = {};
        for (size_t s = 0; s < 2; ++s) runs[channels[s]] = bytes[s].data() + 3 * first - 3 * kSkip;
        if (first < kSkip) return;  // the first blocks go through the worker below
        meter.addBlock(static_cast<int>(w), runs, kSkip, end - first, first);
      });
    }
    for (std::thread& t : batch) t.join();
  }
  // The blocks that start within kSkip frames of the range, without a skip.
  for (const auto& [first, end] : blocks) {
    if (first >= kSkip) continue;
    const uint8_t* runs[kMaxChannels] = {};
    for (size_t s = 0; s < 2; ++s) runs[channels[s]] = bytes[s].data() + 3 * first;
    meter.addBlock(0, runs, 0, end - first, first);
  }

  for (size_t s = 0; s < 2; ++s) {
    const Levels whole = measureOne(SampleCoding::kSigned24, values[s], kPoints);
    const Levels got = meter.levels(channels[s], -60);
    EXPECT_NEAR(got.peakDb, whole.peakDb, 1e-9);
    EXPECT_NEAR(got.rmsDb, whole.rmsDb, 1e-4);
    ASSERT_EQ(got.envelope.size(), 2 * kPoints);
    EXPECT_EQ(got.envelope, whole.envelope);
    // Each point is the min and max of its own stretch of frames.
    for (uint32_t p = 0; p < kPoints; ++p) {
      const size_t from = (p * kFrames + kPoints - 1) / kPoints;
      const size_t to = ((p + 1) * kFrames + kPoints - 1) / kPoints;
      double lo = kInf;
      double hi = -kInf;
      for (size_t i = from; i < to; ++i) {
        const double v = std::lround(values[s][i] * 8388608) / 8388608.0;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      EXPECT_FLOAT_EQ(got.envelope[2 * p], static_cast<float>(lo)) << p;
      EXPECT_FLOAT_EQ(got.envelope[2 * p + 1], static_cast<float>(hi)) << p;
    }
  }
  EXPECT_FALSE(meter.measures(0));
}

// NaN float samples carry no level: peak, RMS (and the length of its mean) and each envelope
// point come from the samples that are numbers; a point or a channel of NaNs alone reads as
// silence. Infinities are overs, measured as such.
TEST(Levels, FloatNaNsAreLeftOut) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    double peakDb;
    double rmsDb;
    std::vector<float> envelope;  // two points
  };
  // clang-format off
  const std::vector<Case> cases = {
    {{0.5, kNaN, -0.5, 0.5}, db(0.5), db(0.5), {0.5f, 0.5f, -0.5f, 0.5f}},
    {{kNaN, kNaN, kNaN}, -kInf, -kInf, {0, 0, 0, 0}},
    {{kNaN, kNaN, 0.5, -0.25}, db(0.5), db(std::sqrt((0.25 + 0.0625) / 2)), {0, 0, -0.25f, 0.5f}},
    {{kInf, kNaN, 0.5, 0}, kInf, kInf, {static_cast<float>(kInf), static_cast<float>(kInf), 0, 0.5f}},
    {{-kInf, kNaN, kNaN, kNaN}, kInf, kInf, {-static_cast<float>(kInf), -static_cast<float>(kInf), 0, 0}},
  };
  // clang-format on
  for (SampleCoding coding : {SampleCoding::kFloat32, SampleCoding::kFloat64}) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      const Levels got = measureOne(coding, c.values, 2);
      if (std::isinf(c.peakDb)) {
        EXPECT_EQ(got.peakDb, c.peakDb) << k;
      } else {
        EXPECT_NEAR(got.peakDb, c.peakDb, 1e-6) << k;
      }
      if (std::isinf(c.rmsDb)) {
        EXPECT_EQ(got.rmsDb, c.rmsDb) << k;
      } else {
        EXPECT_NEAR(got.rmsDb, c.rmsDb, 1e-6) << k;
      }
      EXPECT_EQ(got.silent, c.peakDb < -60) << k;
      EXPECT_EQ(got.envelope, c.envelope) << k;
    }
  }
  // The NaNs two workers saw are left out of the one mean.
  const std::vector<uint8_t> bytes = encode(SampleCoding::kFloat32, {kNaN, 0.5, kNaN, kNaN});
  LevelMeter meter(SampleCoding::kFloat32, {0}, 2, 4, 0);
  const uint8_t* runs[kMaxChannels] = {bytes.data()};
  meter.addBlock(0, runs, 0, 2, 0);
  meter.addBlock(1, runs, 2, 2, 2);
  EXPECT_NEAR(meter.levels(0, -60).rmsDb, db(0.5), 1e-6);
}

TEST(Levels, NoMoreEnvelopePointsThanFrames) {
  const Levels got = measureOne(SampleCoding::kSigned16, {0.5, -0.25, 0.125}, 1000);
  EXPECT_EQ(got.envelope, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 0.125f, 0.125f}));
}

}  // namespace
}  // namespace extract
