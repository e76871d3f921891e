#include "common/job/workers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <system_error>

#include "common/error.h"
#include "common/os/sys.h"

namespace extract {

namespace {

// Rounds end within microseconds of each other only when they are tiny; anything longer is
// waited for asleep.
constexpr std::chrono::microseconds kSpin{4};

// A round of the pipeline that takes this long is not short of CPU (seconds).
constexpr double kLongRound = 0.003;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins without yielding until ready() holds or the spin time is up; true when it holds.
template <typename Ready>
bool spinFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned n = 1;; ++n) {
    if (ready()) return true;
    if ((n & 15) == 0 && std::chrono::steady_clock::now() > until) return false;
    relax();
  }
}

}  // namespace

WorkerCrew::WorkerCrew(int workers) {
  const int helpers = workers > 1 ? workers - 1 : 0;
  start_ = std::make_unique<std::condition_variable[]>(static_cast<size_t>(helpers) + 1);
  threads_.reserve(static_cast<size_t>(helpers));
  const sys::SignalsBlocked quiet;  // the process's signals stay with its own threads
  for (int k = 1; k <= helpers; ++k) {
    try {
      threads_.emplace_back(&WorkerCrew::serve, this, k);
    } catch (const std::system_error& e) {
      const int reason = e.code().value() ? e.code().value() : 1;
      stop();  // the ones already running
      throw Error("Unable to start worker thread: " + systemReason(reason), reason);
    }
  }
}

WorkerCrew::~WorkerCrew() { stop(); }

void WorkerCrew::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  for (size_t k = 1; k <= threads_.size(); ++k) start_[k].notify_one();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerCrew::take(int worker) {
  const uint64_t cpuStart = sys::threadCpuNanoseconds();
  for (;;) {
    const int item = next_.fetch_add(1, std::memory_order_relaxed);
    if (item >= items_) break;
    try {
      (*work_)(item, worker);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_ || item < failedItem_) {
        failure_ = std::current_exception();
        failedItem_ = item;
      }
    }
  }
  cpuNanoseconds_.fetch_add(sys::threadCpuNanoseconds() - cpuStart, std::memory_order_relaxed);
}

void WorkerCrew::serve(int worker) {
  uint64_t seen = 0;
  for (;;) {
    // A worker left out of rounds sleeps through them.
    auto ready = [&] {
      return stopping_.load(std::memory_order_acquire) ||
             (round_.load(std::memory_order_acquire) != seen && worker < active_.load(std::memory_order_acquire));
    };
    if (!spinFor(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_[static_cast<size_t>(worker)].wait(lock, ready);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = round_.load(std::memory_order_acquire);
    take(worker);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

double WorkerCrew::run(int items, const std::function<void(int, int)>& work, int active) {
  if (items <= 0) return 0;
  if (active <= 0 || active > size()) active = size();
  active = std::min(active, items);
  work_ = &work;
  items_ = items;
  next_.store(0, std::memory_order_relaxed);
  cpuNanoseconds_.store(0, std::memory_order_relaxed);
  failure_ = nullptr;
  const bool helped = active > 1;
  if (helped) {
    // Every worker of the round takes part until the items are gone, so none falls behind.
    pending_.store(active - 1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      active_.store(active, std::memory_order_release);
      round_.fetch_add(1, std::memory_order_release);
    }
    for (int k = 1; k < active; ++k) start_[static_cast<size_t>(k)].notify_one();
  }
  take(0);
  if (helped) {
    auto done = [&] { return pending_.load(std::memory_order_acquire) == 0; };
    if (!spinFor(done)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, done);
    }
  }
  if (failure_) {
    const std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
  return static_cast<double>(cpuNanoseconds_.load(std::memory_order_relaxed)) / 1e9;
}

namespace {

// The pipeline's read-ahead threads. Stretches of batches go to the lanes in order; a lane waits
// while its next batch is more than kBatchesAhead ahead of the batch being filled, and skips what
// the fills have passed. A lane that cannot be started leaves its reads to the fills.
class ReadAheadLanes {
 public:
  explicit ReadAheadLanes(const BatchPipeline& pipeline) : pipeline_(pipeline) {
    if (!pipeline.readAhead || pipeline.batches < 2) return;
    const uint64_t stretches = (pipeline.batches - 1 + kLaneBatches - 1) / kLaneBatches;
    const int lanes = static_cast<int>(std::min<uint64_t>(kReadLanes, stretches));
    waits_ = std::make_unique<Wait[]>(static_cast<size_t>(lanes));
    const sys::SignalsBlocked quiet;
    for (int k = 0; k < lanes; ++k) {
      try {
        threads_.emplace_back(&ReadAheadLanes::serve, this, static_cast<size_t>(k));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~ReadAheadLanes() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;  // a read under way gives up at its next piece
    }
    for (size_t k = 0; k < threads_.size(); ++k) waits_[k].wake.notify_one();
    for (std::thread& thread : threads_) thread.join();
  }
  ReadAheadLanes(const ReadAheadLanes&) = delete;
  ReadAheadLanes& operator=(const ReadAheadLanes&) = delete;

  // Wakes the lanes whose batch this brings within reach: about one a round.
  void filling(uint64_t batch) {
    if (threads_.empty()) return;
    std::array<size_t, kReadLanes> due{};
    size_t dueCount = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filling_ = batch;
      for (size_t k = 0; k < threads_.size(); ++k) {
        if (waits_[k].batch <= filling_ + kBatchesAhead) due[dueCount++] = k;
      }
    }
    for (size_t i = 0; i < dueCount; ++i) waits_[due[i]].wake.notify_one();
  }

 private:
  void serve(size_t lane) {
    const sys::ReadsIntoCacheStop stop(stopping_);
    for (;;) {
      uint64_t first = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = std::max(next_, filling_);
        if (stopping_ || next_ >= pipeline_.batches) return;
        first = next_;
        next_ += kLaneBatches;
      }
      const uint64_t end = std::min(first + kLaneBatches, pipeline_.batches);
      for (uint64_t batch = first; batch < end; ++batch) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          Wait& wait = waits_[lane];
          wait.batch = batch;
          wait.wake.wait(lock, [&] { return stopping_ || batch <= filling_ + kBatchesAhead; });
          wait.batch = kNoBatch;
          if (stopping_) return;
          if (batch < filling_) continue;
        }
        try {
          pipeline_.readAhead(batch);
        } catch (...) {  // only advice: the fill's own read reports what is wrong
        }
      }
    }
  }

  static constexpr uint64_t kNoBatch = UINT64_MAX;
  // Each lane sleeps on a condition variable of its own, so that a round wakes only the lane whose
  // batch came within reach, not all eight (each would take a core from a busy machine's round).
  struct Wait {
    std::condition_variable wake;
    uint64_t batch = kNoBatch;  // the batch the lane waits for, under mutex_
  };

  const BatchPipeline& pipeline_;
  std::mutex mutex_;
  std::unique_ptr<Wait[]> waits_;
  uint64_t filling_ = 0;               // the batch being filled
  uint64_t next_ = 1;                  // the first batch of the next stretch
  std::atomic<bool> stopping_{false};  // set under mutex_, also read by the reads under way
  std::vector<std::thread> threads_;
};

}  // namespace

void runPipeline(WorkerCrew& crew, const BatchPipeline& pipeline) {
  // A round ends with its last item, so a worker that waits for a core holds up the whole round:
  // a round runs on no more workers than there are cores that other work leaves free. Asked
  // between rounds, when the crew does not run.
  const auto coresLeft = [&] {
    const int free = pipeline.coresFree ? pipeline.coresFree() : 0;
    return free > 0 ? std::min(crew.size(), free) : crew.size();
  };
  int active = crew.size();
  ReadAheadLanes lanes(pipeline);
  // Round r fills batch r and drains batch r - 1; one round more drains the last batch.
  for (uint64_t round = 0; round <= pipeline.batches; ++round) {
    if (pipeline.beforeRound) pipeline.beforeRound();
    const int limit = coresLeft();
    active = std::min(active, limit);
    const bool filling = round < pipeline.batches;
    const bool draining = round > 0;
    if (filling) lanes.filling(round);
    const int fills = filling ? pipeline.fillItems(round) : 0;
    const int drains = draining ? pipeline.drainItems : 0;
    // The fills come first: their reads are what the disk is waiting for.
    const auto start = std::chrono::steady_clock::now();
    const double cpu = crew.run(
        fills + drains,
        [&](int item, int worker) {
          if (item < fills) {
            pipeline.fill(round, item, worker);
          } else {
            pipeline.drain(round - 1, item - fills);
          }
        },
        active);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A long round that kept its workers less than half busy waited for the disk: the next one
    // gets the workers it kept busy and one more, so that a read is always under way; or only
    // one when together they did not keep one core busy (a slow source: the system's read-ahead
    // goes on reading while that worker splits and writes, and more workers would only move each
    // batch between cores' caches). A busy round (three quarters or more) doubles them. Short
    // rounds change nothing: waking a worker costs about what an idle one would save there.
    const double busy = wall > 0 ? cpu / wall : 0;
    if (busy >= 0.75 * active) {
      active = std::min(limit, 2 * active);
    } else if (busy < 0.5 * active && wall >= kLongRound) {
      const int kept = busy < 1 ? 1 : static_cast<int>(std::ceil(busy)) + 1;
      active = std::min(active, kept);
    }
    if (draining && pipeline.drained) pipeline.drained(round - 1);
  }
}

// Outputs lie a cache line more than a whole number of pages apart: the split writes the same
// frame of every output at once, and buffers exactly pages apart would share one cache set.
BatchBuffers::BatchBuffers(size_t outputs, size_t runBytes, size_t blocks)
    : runBytes_(runBytes), stride_((runBytes * blocks + 4095) / 4096 * 4096 + 64) {
  for (AlignedBuffer& set : sets_) set = AlignedBuffer(outputs * stride_);
}

}  // namespace extract
