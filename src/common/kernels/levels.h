// Peak, RMS and an envelope of every selected channel of a split, gathered by the workers block
// by block, right after a block has been split per channel and its runs are still in cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace extract {

// How a channel's samples are stored, little-endian.
enum class SampleCoding {
  kUnknown,    // a format the meter does not read: no levels
  kUnsigned8,  // PCM, 8 bits, offset by 128
  kSigned16,
  kSigned24,
  kSigned32,
  kFloat32,  // IEEE float, full scale 1.0
  kFloat64,
};

// The coding of samples of a WAV format tag (1 PCM, 3 IEEE float; an extensible file's
// sub-format) and container size; kUnknown for any other pair.
SampleCoding sampleCoding(uint16_t formatTag, uint16_t bitsPerSample);

constexpr uint32_t kMaxEnvelopePoints = 100000;

// Min, max and sum of squares of a stretch of integer samples, in sample units.
struct SampleTotals {
  int32_t lo = std::numeric_limits<int32_t>::max();
  int32_t hi = std::numeric_limits<int32_t>::min();
  double squares = 0;
};

struct Levels {
  bool measured = false;        // false: the coding is unknown, the values below mean nothing
  double peakDb = 0;            // dBFS; -infinity for digital silence; above 0 only for float overs
  double rmsDb = 0;             // dBFS of the mean square: a full-scale sine reads -3.01
  bool silent = false;          // measured and peak below the split's threshold
  std::vector<float> envelope;  // min, max of each point in turn, full scale 1.0
};

class LevelMeter {
 public:
  // `channels` (0-based) are those measured; `workers` bounds the worker numbers given to
  // addBlock; the range holds `frames` frames; `points` envelope pairs (0: none), at most one
  // per frame.
  LevelMeter(SampleCoding coding, const std::vector<int32_t>& channels, int workers, uint64_t frames, uint32_t points);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  bool measures(int32_t channel) const;
  SampleCoding coding() const { return coding_; }

  // Frames from range frame `rangeFrame` on that share its envelope point (without points, or
  // past the range: all that follow, as UINT64_MAX).
  uint64_t framesInPoint(uint64_t rangeFrame) const;

  // Worker `worker`'s totals of `channel`'s frames rangeFrame .. rangeFrame + count - 1 of the
  // range, which lie in one envelope point: what addBlock takes from the runs, gathered by the
  // caller while it split them (kSigned24 only).
  void addTotals(int worker, int32_t channel, const SampleTotals& totals, size_t count, uint64_t rangeFrame);

  // Worker `worker`'s block: for every measured channel c, `count` samples at
  // runs[c] + skip * sample size, which are frames rangeFrame .. rangeFrame + count - 1 of the
  // range. Workers of one batch call it at once, each with its own number.
  void addBlock(int worker, const uint8_t* const* runs, size_t skip, size_t count, uint64_t rangeFrame);

  // The levels of a measured channel once every block is in; silent when peak < silenceDb.
  Levels levels(int32_t channel, double silenceDb) const;

 private:
  struct Sums;
  void addRun(Sums& sums, size_t slot, const uint8_t* samples, size_t count, uint64_t rangeFrame);
  // Range frames [first, end), all in one envelope point: their min, max and sum of squares at
  // full scale 1.0, over all but `nans` of them (float NaNs).
  void addStretch(Sums& sums, size_t slot, double lo, double hi, double squares, uint64_t nans, uint64_t first,
                  uint64_t end);
  uint64_t pointOf(uint64_t rangeFrame) const;
  uint64_t pointStart(uint64_t point) const;

  SampleCoding coding_;
  int sampleBytes_;
  std::vector<int32_t> slotOf_;  // channel -> slot in the arrays below, or -1
  size_t slots_;
  size_t workers_;
  uint64_t frames_;
  uint32_t points_;
  std::unique_ptr<Sums[]> sums_;  // [worker * slots_ + slot]
  // Per slot: points_ mins then points_ maxes. A point lying wholly inside one block is written
  // by that block's worker alone; a point that spans blocks is merged by compare-exchange.
  std::unique_ptr<std::atomic<float>[]> envelope_;
};

}  // namespace extract
