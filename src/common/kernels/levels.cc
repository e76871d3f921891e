#include "common/kernels/levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/job/job.h"
#include "common/kernels/cpu.h"
#include "common/le.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define EXTRACT_HAVE_AVX2_PATH 1
#endif

namespace extract {

SampleCoding sampleCoding(uint16_t formatTag, uint16_t bitsPerSample) {
  constexpr uint16_t kFormatPcm = 1;
  constexpr uint16_t kFormatFloat = 3;
  if (formatTag == kFormatPcm) {
    switch (bitsPerSample) {
      case 8: return SampleCoding::kUnsigned8;
      case 16: return SampleCoding::kSigned16;
      case 24: return SampleCoding::kSigned24;
      case 32: return SampleCoding::kSigned32;
      default: return SampleCoding::kUnknown;
    }
  }
  if (formatTag == kFormatFloat) {
    if (bitsPerSample == 32) return SampleCoding::kFloat32;
    if (bitsPerSample == 64) return SampleCoding::kFloat64;
  }
  return SampleCoding::kUnknown;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

int bytesOf(SampleCoding coding) {
  switch (coding) {
    case SampleCoding::kUnsigned8: return 1;
    case SampleCoding::kSigned16: return 2;
    case SampleCoding::kSigned24: return 3;
    case SampleCoding::kSigned32:
    case SampleCoding::kFloat32: return 4;
    case SampleCoding::kFloat64: return 8;
    case SampleCoding::kUnknown: break;
  }
  return 0;
}

// Min, max and sum of squares of a run of samples, full scale 1.0, over its samples that are
// numbers: `nans` float NaNs are left out of all three.
struct Segment {
  double min;
  double max;
  double sumSquares;
  uint64_t nans = 0;
};

#if EXTRACT_HAVE_AVX2_PATH

// Samples i .. i + 7 widened to 32-bit lanes (24-bit: each 128-bit half loads four samples on its
// own, which costs less than one load and a move across the halves; their bytes go to the top of
// each lane, then an arithmetic shift).
template <int kBytes>
__attribute__((target("avx2"))) inline __m256i widenEight(const uint8_t* p, size_t i) {
  if constexpr (kBytes == 3) {
    const __m256i spread24 = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                                              4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i + 12));
    const __m256i row = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return _mm256_srai_epi32(_mm256_shuffle_epi8(row, spread24), 8);
  } else {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i)));
  }
}

// A float sum's eight lanes as four doubles.
__attribute__((target("avx"))) inline __m256d widenSum(__m256 partial) {
  return _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(partial)),
                       _mm256_cvtps_pd(_mm256_extractf128_ps(partial, 1)));
}

// 16- and 24-bit samples eight at a time: min and max lane by lane, squares summed as floats
// (exact samples, products rounded to 24 bits) into doubles every 4,096 samples, which keeps the
// sum within 0.001 dB. Two float sums take sixteen samples in turn: the adds into one sum wait on
// each other for an FMA's latency. Returns the samples done; every load stays inside the run.
template <int kBytes>
__attribute__((target("avx2,fma"))) size_t measureAvx2(const uint8_t* p, size_t n, SampleTotals& totals) {
  constexpr size_t kLoadBytes = kBytes == 3 ? 28 : 16;  // 24-bit: bytes 0..15 and 12..27
  constexpr size_t kFlushSamples = 4096;
  __m256i lo = _mm256_set1_epi32(totals.lo);
  __m256i hi = _mm256_set1_epi32(totals.hi);
  __m256d squares = _mm256_setzero_pd();
  auto fits = [&](size_t first) { return kBytes * first + kLoadBytes <= kBytes * n; };  // a load at `first`
  size_t i = 0;
  while (fits(i)) {
    __m256 even = _mm256_setzero_ps();
    __m256 odd = _mm256_setzero_ps();
    const size_t stop = std::min(n, i + kFlushSamples);
    for (; i + 16 <= stop && fits(i + 8); i += 16) {
      const __m256i v = widenEight<kBytes>(p, i);
      const __m256i w = widenEight<kBytes>(p, i + 8);
      lo = _mm256_min_epi32(lo, _mm256_min_epi32(v, w));
      hi = _mm256_max_epi32(hi, _mm256_max_epi32(v, w));
      const __m256 f = _mm256_cvtepi32_ps(v);
      const __m256 g = _mm256_cvtepi32_ps(w);
      even = _mm256_fmadd_ps(f, f, even);
      odd = _mm256_fmadd_ps(g, g, odd);
    }
    for (; i + 8 <= stop && fits(i); i += 8) {
      const __m256i v = widenEight<kBytes>(p, i);
      lo = _mm256_min_epi32(lo, v);
      hi = _mm256_max_epi32(hi, v);
      const __m256 f = _mm256_cvtepi32_ps(v);
      even = _mm256_fmadd_ps(f, f, even);
    }
    squares = _mm256_add_pd(squares, _mm256_add_pd(widenSum(even), widenSum(odd)));
    if (i + 8 > stop && stop == n) break;  // fewer than eight left: the plain loop's
  }
  alignas(32) int32_t l[8];
  alignas(32) int32_t h[8];
  alignas(32) double q[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(h), hi);
  _mm256_store_pd(q, squares);
  totals.lo = *std::min_element(l, l + 8);
  totals.hi = *std::max_element(h, h + 8);
  totals.squares += q[0] + q[1] + q[2] + q[3];
  return i;
}

#endif

// Totals of kBits-bit samples at full scale 1.0.
template <int kBits>
Segment scaled(const SampleTotals& totals) {
  constexpr double kScale = 1.0 / double(uint64_t{1} << (kBits - 1));
  return Segment{totals.lo * kScale, totals.hi * kScale, totals.squares * kScale * kScale};
}

// Integer samples, scaled to full scale once at the end. The plain loop's sum is exact while
// it fits (a run is at most one block: 81,920 samples of 24 bits square to less than 2^63).
template <int kBits, typename Decode>
Segment measureIntegers(const uint8_t* p, size_t n, Decode decode) {
  constexpr int kBytes = kBits / 8;
  SampleTotals totals;
  size_t i = 0;
#if EXTRACT_HAVE_AVX2_PATH
  if constexpr (kBytes == 2 || kBytes == 3) {
    if (haveAvx2Fma()) i = measureAvx2<kBytes>(p, n, totals);
  }
#endif
  int32_t lo = totals.lo;
  int32_t hi = totals.hi;
  int64_t squares = 0;
  double wideSquares = totals.squares;
  for (; i < n; ++i) {
    const int32_t v = decode(p + kBytes * i);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if constexpr (kBits <= 24) {
      squares += int64_t{v} * v;
    } else {
      wideSquares += double(v) * double(v);
    }
  }
  return scaled<kBits>(SampleTotals{lo, hi, double(squares) + wideSquares});
}

// A NaN carries no level: it would make the sum of squares NaN, and the RMS with it.
template <typename Float>
Segment measureFloats(const uint8_t* p, size_t n) {
  double lo = kInf;
  double hi = -kInf;
  double squares = 0;
  uint64_t nans = 0;
  for (size_t i = 0; i < n; ++i) {
    Float f;
    std::memcpy(&f, p + sizeof(Float) * i, sizeof f);
    const double v = f;
    if (std::isnan(v)) {
      ++nans;
      continue;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    squares += v * v;
  }
  return Segment{lo, hi, squares, nans};
}

Segment measure(SampleCoding coding, const uint8_t* p, size_t n) {
  switch (coding) {
    case SampleCoding::kUnsigned8:
      return measureIntegers<8>(p, n, [](const uint8_t* q) { return int32_t{q[0]} - 128; });
    case SampleCoding::kSigned16:
      return measureIntegers<16>(p, n, [](const uint8_t* q) { return int32_t{static_cast<int16_t>(readU16LE(q))}; });
    case SampleCoding::kSigned24: return measureIntegers<24>(p, n, readS24LE);
    case SampleCoding::kSigned32:
      return measureIntegers<32>(p, n, [](const uint8_t* q) { return static_cast<int32_t>(readU32LE(q)); });
    case SampleCoding::kFloat32: return measureFloats<float>(p, n);
    case SampleCoding::kFloat64: return measureFloats<double>(p, n);
    case SampleCoding::kUnknown: break;
  }
  return Segment{0, 0, 0};
}

void mergeMin(std::atomic<float>& at, float v) {
  float seen = at.load(std::memory_order_relaxed);
  while (v < seen && !at.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {}
}

void mergeMax(std::atomic<float>& at, float v) {
  float seen = at.load(std::memory_order_relaxed);
  while (v > seen && !at.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {}
}

double toDb(double linear) { return linear > 0 ? 20 * std::log10(linear) : -kInf; }

}  // namespace

// One worker's totals for one channel, a cache line of its own so workers never share one.
struct alignas(64) LevelMeter::Sums {
  double min = kInf;
  double max = -kInf;
  double sumSquares = 0;
  uint64_t nans = 0;
};

LevelMeter::LevelMeter(SampleCoding coding, const std::vector<int32_t>& channels, int workers, uint64_t frames,
                       uint32_t points)
    : coding_(coding),
      sampleBytes_(bytesOf(coding)),
      slotOf_(kMaxChannels, -1),
      slots_(channels.size()),
      workers_(static_cast<size_t>(std::max(workers, 1))),
      frames_(frames),
      points_(static_cast<uint32_t>(std::min<uint64_t>({points, frames, kMaxEnvelopePoints}))) {
  for (size_t s = 0; s < channels.size(); ++s) {
    if (channels[s] >= 0 && static_cast<size_t>(channels[s]) < slotOf_.size()) {
      slotOf_[static_cast<size_t>(channels[s])] = static_cast<int32_t>(s);
    }
  }
  sums_.reset(new Sums[workers_ * std::max<size_t>(slots_, 1)]);
  const size_t values = 2 * size_t{points_} * slots_;
  envelope_.reset(new std::atomic<float>[values]);
  for (size_t s = 0; s < slots_; ++s) {
    for (uint32_t p = 0; p < points_; ++p) {
      envelope_[size_t{2} * points_ * s + p].store(std::numeric_limits<float>::infinity(), std::memory_order_relaxed);
      envelope_[size_t{2} * points_ * s + points_ + p].store(-std::numeric_limits<float>::infinity(),
                                                             std::memory_order_relaxed);
    }
  }
}

LevelMeter::~LevelMeter() = default;

bool LevelMeter::measures(int32_t channel) const {
  return channel >= 0 && static_cast<size_t>(channel) < slotOf_.size() && slotOf_[static_cast<size_t>(channel)] >= 0;
}

void LevelMeter::addBlock(int worker, const uint8_t* const* runs, size_t skip, size_t count, uint64_t rangeFrame) {
  if (coding_ == SampleCoding::kUnknown || count == 0) return;
  for (size_t c = 0; c < slotOf_.size(); ++c) {
    const int32_t slot = slotOf_[c];
    if (slot < 0 || !runs[c]) continue;
    Sums& sums = sums_[static_cast<size_t>(worker) * slots_ + static_cast<size_t>(slot)];
    addRun(sums, static_cast<size_t>(slot), runs[c] + skip * static_cast<size_t>(sampleBytes_), count, rangeFrame);
  }
}

using Wide = unsigned __int128;  // frame * points needs more than 64 bits on a long range

// Envelope point p holds range frames [ceil(p * F / P), ceil((p + 1) * F / P)).
uint64_t LevelMeter::pointOf(uint64_t rangeFrame) const {
  return static_cast<uint64_t>(Wide{rangeFrame} * points_ / frames_);
}

uint64_t LevelMeter::pointStart(uint64_t point) const {
  return static_cast<uint64_t>((Wide{point} * frames_ + points_ - 1) / points_);
}

uint64_t LevelMeter::framesInPoint(uint64_t rangeFrame) const {
  if (points_ == 0 || rangeFrame >= frames_) return std::numeric_limits<uint64_t>::max();
  return pointStart(pointOf(rangeFrame) + 1) - rangeFrame;
}

void LevelMeter::addStretch(Sums& sums, size_t slot, double lo, double hi, double squares, uint64_t nans,
                            uint64_t first, uint64_t end) {
  sums.min = std::min(sums.min, lo);
  sums.max = std::max(sums.max, hi);
  sums.sumSquares += squares;
  sums.nans += nans;
  if (points_ == 0 || first >= frames_) return;  // no points, or past the range
  const uint64_t point = pointOf(first);
  std::atomic<float>& low = envelope_[size_t{2} * points_ * slot + point];
  std::atomic<float>& high = envelope_[size_t{2} * points_ * slot + points_ + point];
  if (first == pointStart(point) && end == pointStart(point + 1)) {  // the whole point: no other writer
    low.store(static_cast<float>(lo), std::memory_order_relaxed);
    high.store(static_cast<float>(hi), std::memory_order_relaxed);
  } else {
    mergeMin(low, static_cast<float>(lo));
    mergeMax(high, static_cast<float>(hi));
  }
}

void LevelMeter::addRun(Sums& sums, size_t slot, const uint8_t* samples, size_t count, uint64_t rangeFrame) {
  size_t i = 0;
  while (i < count) {
    const uint64_t frame = rangeFrame + i;
    const size_t end = i + static_cast<size_t>(std::min<uint64_t>(count - i, framesInPoint(frame)));
    const Segment s = measure(coding_, samples + i * static_cast<size_t>(sampleBytes_), end - i);
    addStretch(sums, slot, s.min, s.max, s.sumSquares, s.nans, frame, rangeFrame + end);
    i = end;
  }
}

void LevelMeter::addTotals(int worker, int32_t channel, const SampleTotals& totals, size_t count, uint64_t rangeFrame) {
  if (coding_ != SampleCoding::kSigned24 || count == 0 || !measures(channel)) return;
  const size_t slot = static_cast<size_t>(slotOf_[static_cast<size_t>(channel)]);
  const Segment s = scaled<24>(totals);
  addStretch(sums_[static_cast<size_t>(worker) * slots_ + slot], slot, s.min, s.max, s.sumSquares, 0, rangeFrame,
             rangeFrame + count);
}

Levels LevelMeter::levels(int32_t channel, double silenceDb) const {
  Levels out;
  if (coding_ == SampleCoding::kUnknown || !measures(channel)) return out;
  const size_t slot = static_cast<size_t>(slotOf_[static_cast<size_t>(channel)]);
  double lo = kInf;
  double hi = -kInf;
  double squares = 0;
  uint64_t nans = 0;
  for (size_t w = 0; w < workers_; ++w) {
    const Sums& sums = sums_[w * slots_ + slot];
    lo = std::min(lo, sums.min);
    hi = std::max(hi, sums.max);
    squares += sums.sumSquares;
    nans += sums.nans;
  }
  out.measured = true;
  // The samples that are numbers; none (no frames, or float NaNs only) reads as digital silence.
  const uint64_t numbers = frames_ - std::min(nans, frames_);
  const double peak = numbers > 0 ? std::max(std::fabs(lo), std::fabs(hi)) : 0;
  out.peakDb = toDb(peak);
  out.rmsDb = numbers > 0 ? toDb(std::sqrt(squares / static_cast<double>(numbers))) : -kInf;
  out.silent = out.peakDb < silenceDb;
  out.envelope.resize(2 * size_t{points_});
  const std::atomic<float>* mins = &envelope_[size_t{2} * points_ * slot];
  for (uint32_t p = 0; p < points_; ++p) {
    const float low = mins[p].load(std::memory_order_relaxed);
    const float high = mins[points_ + p].load(std::memory_order_relaxed);
    const bool none = low > high;  // still as set up: the point's samples are all NaN
    out.envelope[size_t{2} * p] = none ? 0 : low;
    out.envelope[size_t{2} * p + 1] = none ? 0 : high;
  }
  return out;
}

}  // namespace extract
