// The worker threads of one split, and the batch pipeline both engines run on them.
//
// A crew is started once per split and handed one round of items after another; the calling
// thread works in every round too, so a crew of one starts no thread at all. Items are taken in
// order by whichever worker is free. A worker with nothing to do spins for a few microseconds and
// then sleeps on a condition variable: waiting costs no CPU, whether for the next round or for
// the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/os/files.h"

namespace extract {

// Blocks in one batch, whatever the number of workers: about 15 MB of input, so that even one
// worker appends each output's share of a batch with one large write. A round waits for its last
// item, so fewer, larger rounds leave the workers idle less: 10-minute warm 32-channel splits
// took 8-11 % less CPU time than with 32 blocks; 64 saved little more, for twice the buffers.
constexpr int kBlocksPerBatch = 48;

// Batches read ahead of the one being filled (at most 15 MiB a batch, so up to about 320 MiB of
// page cache): a disk that serves many requests at once needs that much in flight to reach its
// speed (15 `dd` readers keep 15 read-ahead windows of 8 MiB going), and one that serves one
// request at a time reads in order all the same. (Cold 3.7 GB session on a virtio disk, batches
// of 10 MiB, medians of 7: 1.88 s with 40 MiB ahead, 1.63 s with 240 MiB, 1.48 s with 320 MiB,
// 1.54 s with 480 MiB.)
constexpr uint64_t kBatchesAhead = 21;

// Threads that read ahead, each a stretch of kLaneBatches batches at a time: that many
// sequential readers keep the system's read-ahead going in as many places. (Cold 3.7 GB session
// on a virtio disk, medians of 7-9 alternated: 1.52-1.73 s with the reads asked for by WILLNEED
// from the workers, 3.18 s with one reading thread, 1.33-1.40 s with 4, 1.20-1.38 s with 8,
// 1.29 s with 15.)
constexpr int kReadLanes = 8;
constexpr uint64_t kLaneBatches = 2;

class WorkerCrew {
 public:
  // `workers` is counted with the calling thread: workers - 1 threads are started. If one cannot
  // be started, those already running are stopped and an Error is thrown ("Unable to start
  // worker thread: <reason>").
  explicit WorkerCrew(int workers);
  ~WorkerCrew();  // stops and joins every thread
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }

  // Runs work(item, worker) for every item 0 .. items - 1 on workers 0 .. active - 1 (all when
  // active is 0 or more than size()) and returns when all are done. `worker` (0 being the calling
  // thread) tells which worker's own buffers to use. An exception thrown by an item is rethrown
  // here once all are done (the lowest item's, when several throw). Returns the CPU seconds the
  // workers spent on the items.
  double run(int items, const std::function<void(int item, int worker)>& work, int active = 0);

 private:
  void serve(int worker);
  void take(int worker);
  void stop();

  std::vector<std::thread> threads_;
  // The round being run: set by run() before it bumps `round_`.
  const std::function<void(int, int)>* work_ = nullptr;
  int items_ = 0;
  std::atomic<int> next_{0};     // the next item to take
  std::atomic<int> pending_{0};  // threads still in the round
  std::atomic<int> active_{0};   // workers that take part in the round
  std::atomic<uint64_t> round_{0};
  std::atomic<uint64_t> cpuNanoseconds_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards the failure and the sleeping on the condition variables
  std::exception_ptr failure_;
  int failedItem_ = 0;
  // One for each helper, by its worker number: a round wakes only the workers it runs on. Woken
  // all together, the ones left out would each take a core on their way back to sleep, however
  // briefly, from a machine short of them.
  std::unique_ptr<std::condition_variable[]> start_;
  std::condition_variable done_;
};

// Batches of blocks pass two stages: fill (read and split the batch's blocks into channel
// buffers) and drain (append each output's part of the batch). A round fills batch b while
// batch b - 1 drains, so the reads go on while the last batch is written; batch b uses buffer
// set b % 2. A batch's drain starts only after its whole fill, and an output's drains follow
// batch order. Rounds that leave the workers mostly blocked (on a slow disk) make the next one
// run on fewer workers, busy rounds on more: workers that only wait cost CPU time in the system's
// page allocation and wake-ups, and add nothing.
struct BatchPipeline {
  uint64_t batches = 0;
  std::function<int(uint64_t batch)> fillItems;  // blocks in the batch
  std::function<void(uint64_t batch, int item, int worker)> fill;
  int drainItems = 0;  // outputs
  std::function<void(uint64_t batch, int item)> drain;
  std::function<void()> beforeRound;            // on the calling thread; may throw to stop
  std::function<void(uint64_t batch)> drained;  // on the calling thread, once a batch is appended
  // Fetches a later batch's input into the system's cache; optional. Called on threads of its
  // own (kReadLanes), for each batch after the first at most once, while batch b is filled for
  // no batch past b + kBatchesAhead nor before b. What it throws is ignored.
  std::function<void(uint64_t batch)> readAhead;
  // The cores that other work leaves free just now (0: unknown); optional, asked between rounds.
  std::function<int()> coresFree;
};

void runPipeline(WorkerCrew& crew, const BatchPipeline& pipeline);

// The pipeline's two sets of channel buffers, sized to what the blocks fill. In a set, every
// output has the runs of the batch's blocks back to back, so its part of a batch is one write.
class BatchBuffers {
 public:
  BatchBuffers(size_t outputs, size_t runBytes, size_t blocks);

  // Where block `block` of `batch` puts its run for `output`.
  uint8_t* run(uint64_t batch, size_t output, size_t block) {
    return sets_[batch & 1].data() + output * stride_ + block * runBytes_;
  }

 private:
  size_t runBytes_;
  size_t stride_;
  AlignedBuffer sets_[2];
};

}  // namespace extract
