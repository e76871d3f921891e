#include "common/kernels/deinterleave.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/kernels/cpu.h"
#include "common/le.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define EXTRACT_HAVE_SSSE3_PATH 1
#endif

namespace extract {

namespace {

// One channel, the sample size a constant so each copy compiles to plain moves.
template <size_t kBytes>
void copyRun(const uint8_t* src, size_t frameBytes, size_t first, size_t frames, uint8_t* dst) {
  for (size_t i = first; i < frames; ++i) std::memcpy(dst + kBytes * i, src + i * frameBytes, kBytes);
}

// 3-byte samples: a four-byte load and store whose last byte the next sample overwrites (the
// load's extra byte lies inside the next frame); the last frame is stored as three bytes, so
// nothing lands past the run.
void copyRun3(const uint8_t* src, size_t frameBytes, size_t first, size_t frames, uint8_t* dst) {
  size_t i = first;
  for (; i + 1 < frames; ++i) writeU32LE(dst + 3 * i, readU32LE(src + i * frameBytes) & 0xFFFFFFu);
  copyRun<3>(src, frameBytes, i, frames, dst);
}

// The plain loop, from frame `first` on.
void deinterleavePlain(const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out,
                       size_t first) {
  const size_t frameBytes = static_cast<size_t>(layout.channels) * static_cast<size_t>(layout.slotBytes);
  const size_t bytes = static_cast<size_t>(layout.sampleBytes);
  for (int c = 0; c < layout.channels; ++c) {
    uint8_t* dst = out[c];
    if (!dst) continue;
    const uint8_t* src = input + static_cast<size_t>(c) * static_cast<size_t>(layout.slotBytes) +
                         static_cast<size_t>(layout.sampleOffset);
    switch (bytes) {
      case 1: copyRun<1>(src, frameBytes, first, frames, dst); break;
      case 2: copyRun<2>(src, frameBytes, first, frames, dst); break;
      case 3: copyRun3(src, frameBytes, first, frames, dst); break;
      case 4: copyRun<4>(src, frameBytes, first, frames, dst); break;
      case 8: copyRun<8>(src, frameBytes, first, frames, dst); break;
      default:
        for (size_t i = first; i < frames; ++i) std::memcpy(dst + bytes * i, src + i * frameBytes, bytes);
    }
  }
}

#if EXTRACT_HAVE_SSSE3_PATH

// Row -> lanes: sample s of a 16-byte row of slots goes to 32-bit lane s, its bytes at lane
// offsets 1..3, so that the lane reads as the signed sample times 256.
__attribute__((target("ssse3"))) __m128i spreadRow(size_t slot, int off) {
  auto at = [&](size_t sample, int byte) { return static_cast<char>(sample * slot + static_cast<size_t>(off + byte)); };
  return _mm_setr_epi8(-1, at(0, 0), at(0, 1), at(0, 2), -1, at(1, 0), at(1, 1), at(1, 2), -1, at(2, 0), at(2, 1),
                       at(2, 2), -1, at(3, 0), at(3, 1), at(3, 2));
}

// Lanes -> 12 bytes: each lane's sample bytes back to back.
__attribute__((target("ssse3"))) __m128i packLanes() {
  return _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
}

// Four frames of four channels: load one 16-byte row per frame, spread each row's four samples
// into 32-bit lanes, transpose so each register holds one channel's four frames, then pack the
// lanes' samples into 12 bytes and store 16 (the last 4 are overwritten by the next step).
__attribute__((target("ssse3"))) size_t deinterleaveSsse3(const uint8_t* input, size_t frames, const SlotLayout& layout,
                                                          uint8_t* const* out, size_t first) {
  const size_t slot = static_cast<size_t>(layout.slotBytes);
  const size_t frameBytes = static_cast<size_t>(layout.channels) * slot;
  const size_t totalBytes = frames * frameBytes;
  const int off = layout.sampleOffset;
  const __m128i spread = spreadRow(slot, off);
  const __m128i pack = packLanes();
  // Steps of four frames while every load and store stays inside the input and the runs.
  const size_t lastGroup = (static_cast<size_t>(layout.channels) - 1) / 4 * 4;
  size_t i = first;
  for (; (i + 3) * frameBytes + lastGroup * slot + 16 <= totalBytes && 3 * i + 16 <= 3 * frames; i += 4) {
    const uint8_t* row = input + i * frameBytes;
    for (int g = 0; g < layout.channels; g += 4) {
      uint8_t* const* dst = out + g;
      const int inGroup = layout.channels - g < 4 ? layout.channels - g : 4;
      bool wanted = false;
      for (int j = 0; j < inGroup; ++j) wanted = wanted || dst[j];
      if (!wanted) continue;
      const uint8_t* at = row + static_cast<size_t>(g) * slot;
      const __m128i r0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), spread);
      const __m128i r1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + frameBytes)), spread);
      const __m128i r2 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * frameBytes)), spread);
      const __m128i r3 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3 * frameBytes)), spread);
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
      const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
      const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
      const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
      const __m128i channel[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                                  _mm_unpackhi_epi64(t2, t3)};
      for (int j = 0; j < inGroup; ++j) {
        if (dst[j]) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[j] + 3 * i), _mm_shuffle_epi8(channel[j], pack));
      }
    }
  }
  return i;
}

// Frame k's 16-byte row in the low lane and frame k + 4's in the high lane, spread into lanes.
__attribute__((target("avx2"))) inline __m256i laneRows(const uint8_t* at, size_t frameBytes, __m256i spread) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4 * frameBytes));
  return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
}

// One channel's eight samples from their lanes: 24 bytes, stored as 32.
__attribute__((target("avx2"))) inline void storeChannel(uint8_t* at, __m256i lanes, __m256i pack, __m256i join) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, pack), join));
}

// A group's min, max and sum of squares over a tile, taken from the spread rows before the
// transpose: lane m of either half is the group's channel m. A lane holds sample * 256, so the
// integer order and the float squares (scaled by exactly 2^16) need no shift.
struct RowTotals {
  __m256i lo;
  __m256i hi;
  __m256 squares;
};

__attribute__((target("avx2"))) inline RowTotals noRows() {
  return RowTotals{_mm256_set1_epi32(INT32_MAX), _mm256_set1_epi32(INT32_MIN), _mm256_setzero_ps()};
}

__attribute__((target("avx2,fma"))) inline void addRows(RowTotals& t, __m256i r0, __m256i r1, __m256i r2, __m256i r3) {
  t.lo = _mm256_min_epi32(t.lo, _mm256_min_epi32(_mm256_min_epi32(r0, r1), _mm256_min_epi32(r2, r3)));
  t.hi = _mm256_max_epi32(t.hi, _mm256_max_epi32(_mm256_max_epi32(r0, r1), _mm256_max_epi32(r2, r3)));
  const __m256 f0 = _mm256_cvtepi32_ps(r0);
  const __m256 f1 = _mm256_cvtepi32_ps(r1);
  const __m256 f2 = _mm256_cvtepi32_ps(r2);
  const __m256 f3 = _mm256_cvtepi32_ps(r3);
  const __m256 low = _mm256_fmadd_ps(f1, f1, _mm256_mul_ps(f0, f0));
  const __m256 high = _mm256_fmadd_ps(f3, f3, _mm256_mul_ps(f2, f2));
  t.squares = _mm256_add_ps(t.squares, _mm256_add_ps(low, high));
}

// The group's lanes into totals[g + j] for each wanted channel j, in sample units.
__attribute__((target("avx2"))) void settleRows(const RowTotals& t, uint8_t* const* dst, int inGroup,
                                                SampleTotals* totals) {
  alignas(32) int32_t lo[8];
  alignas(32) int32_t hi[8];
  alignas(32) float squares[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lo), t.lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(hi), t.hi);
  _mm256_store_ps(squares, t.squares);
  for (int j = 0; j < inGroup; ++j) {
    if (!dst[j]) continue;
    SampleTotals& total = totals[j];
    total.lo = std::min(total.lo, std::min(lo[j], lo[j + 4]) >> 8);  // exact: the low byte is zero
    total.hi = std::max(total.hi, std::max(hi[j], hi[j + 4]) >> 8);
    total.squares += (double(squares[j]) + double(squares[j + 4])) * (1.0 / 65536);
  }
}

// Eight frames of four channels: the SSSE3 step on two groups of four frames at once, one in
// each 128-bit lane, then the lanes' 12 bytes joined into 24 and stored as 32 (the last 8 are
// overwritten by the next step). With kTotals, each wanted channel's samples also go into
// totals[c] while they are in registers: a tile of at most 256 frames is summed as floats, then
// as doubles.
template <bool kTotals>
__attribute__((target("avx2,fma,prfchw"))) size_t deinterleaveAvx2(const uint8_t* input, size_t frames,
                                                                   const SlotLayout& layout, uint8_t* const* out,
                                                                   SampleTotals* totals) {
  const size_t slot = static_cast<size_t>(layout.slotBytes);
  const size_t frameBytes = static_cast<size_t>(layout.channels) * slot;
  const size_t totalBytes = frames * frameBytes;
  const int off = layout.sampleOffset;
  const __m256i spread = _mm256_broadcastsi128_si256(spreadRow(slot, off));
  const __m256i pack = _mm256_broadcastsi128_si256(packLanes());
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const size_t lastGroup = (static_cast<size_t>(layout.channels) - 1) / 4 * 4;

  // Steps of eight frames while every load and store stays inside the input and the runs.
  size_t steps = 0;
  while ((steps + 7) * frameBytes + lastGroup * slot + 16 <= totalBytes && 3 * steps + 32 <= 3 * frames) steps += 8;
  // A tile of frames at a time, group after group: four runs are written at once, one after the
  // other, instead of every channel's run on every step, and the tile's input stays in cache.
  constexpr size_t kTileFrames = 256;
  for (size_t tile = 0; tile < steps; tile += kTileFrames) {
    const size_t tileEnd = tile + kTileFrames < steps ? tile + kTileFrames : steps;
    for (int g = 0; g < layout.channels; g += 4) {
      const int inGroup = layout.channels - g < 4 ? layout.channels - g : 4;
      // The group's runs in locals: a store through one of them cannot change them, so they are
      // not read again on every step.
      uint8_t* dst[4] = {};
      bool wanted = false;
      bool all = inGroup == 4;
      for (int j = 0; j < inGroup; ++j) {
        dst[j] = out[g + j];
        wanted = wanted || dst[j];
        all = all && dst[j];
      }
      if (!wanted) continue;
      RowTotals rows = noRows();
      for (size_t i = tile; i < tileEnd; i += 8) {
        const uint8_t* at = input + i * frameBytes + static_cast<size_t>(g) * slot;
        const __m256i r0 = laneRows(at, frameBytes, spread);
        const __m256i r1 = laneRows(at + frameBytes, frameBytes, spread);
        const __m256i r2 = laneRows(at + 2 * frameBytes, frameBytes, spread);
        const __m256i r3 = laneRows(at + 3 * frameBytes, frameBytes, spread);
        if constexpr (kTotals) addRows(rows, r0, r1, r2, r3);
        // The runs' lines a tile ahead, asked for writing: a batch's runs are far from the cache
        // by the time they are written again. A prefetch past a run's end is harmless.
        for (int j = 0; j < inGroup; ++j) {
          if (dst[j]) {
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(dst[j]) + 3 * (i + kTileFrames);
            _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_ET0);
          }
        }
        const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);
        const __m256i t1 = _mm256_unpacklo_epi32(r2, r3);
        const __m256i t2 = _mm256_unpackhi_epi32(r0, r1);
        const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
        const __m256i channel[4] = {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1),
                                    _mm256_unpacklo_epi64(t2, t3), _mm256_unpackhi_epi64(t2, t3)};
        if (all) {  // the common case, without a test per store
          for (int j = 0; j < 4; ++j) storeChannel(dst[j] + 3 * i, channel[j], pack, join);
        } else {
          for (int j = 0; j < inGroup; ++j) {
            if (dst[j]) storeChannel(dst[j] + 3 * i, channel[j], pack, join);
          }
        }
      }
      if constexpr (kTotals) settleRows(rows, dst, inGroup, totals + g);
    }
  }
  return steps;
}

#endif

bool validLayout(const SlotLayout& layout) {
  return layout.channels > 0 && layout.slotBytes > 0 && layout.sampleBytes > 0;
}

// The transpose handles 3-byte samples from slots of up to 4 bytes (4 slots per 16-byte row).
bool transposable(const SlotLayout& layout) {
  return layout.sampleBytes == 3 && layout.slotBytes <= 4 && layout.sampleOffset >= 0 &&
         layout.sampleOffset + 3 <= layout.slotBytes;
}

}  // namespace

void deinterleave(const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out) {
  if (!validLayout(layout)) return;
  size_t done = 0;
#if EXTRACT_HAVE_SSSE3_PATH
  if (transposable(layout) && haveSsse3()) {
    if (haveAvx2Fma()) done = deinterleaveAvx2<false>(input, frames, layout, out, nullptr);
    done = deinterleaveSsse3(input, frames, layout, out, done);
  }
#endif
  deinterleavePlain(input, frames, layout, out, done);
}

bool deinterleaveTotaling(const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out,
                          SampleTotals* totals) {
#if EXTRACT_HAVE_SSSE3_PATH
  if (!validLayout(layout) || !transposable(layout) || !haveAvx2Fma()) return false;
  const size_t done = deinterleaveAvx2<true>(input, frames, layout, out, totals);
  deinterleavePlain(input, frames, layout, out, done);
  // The few frames past the last step, from the runs just written. The sums stay in locals: a
  // byte store could alias totals[c], so the compiler would otherwise reload it every sample.
  for (int c = 0; c < layout.channels; ++c) {
    if (!out[c]) continue;
    SampleTotals t = totals[c];
    for (size_t i = done; i < frames; ++i) {
      const int32_t v = readS24LE(out[c] + 3 * i);
      t.lo = std::min(t.lo, v);
      t.hi = std::max(t.hi, v);
      t.squares += double(v) * double(v);
    }
    totals[c] = t;
  }
  return true;
#else
  (void)input, (void)frames, (void)layout, (void)out, (void)totals;
  return false;
#endif
}

void deinterleavePortable(const uint8_t* input, size_t frames, const SlotLayout& layout, uint8_t* const* out) {
  if (!validLayout(layout)) return;
  deinterleavePlain(input, frames, layout, out, 0);
}

}  // namespace extract
