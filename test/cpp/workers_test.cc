#include "common/job/workers.h"
#include "common/os/sys.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace extract {
namespace {

// Waits until `done` (checked every millisecond) for at most 10 s, so that a test whose thread
// never comes fails instead of hanging; whether it came.
bool waitUntil(const std::function<bool()>& done) {
  for (int n = 0; n < 10000; ++n) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(WorkerCrew, EveryItemRunsOnceAndEachWorkerIsOneThread) {
  for (int workers : {1, 3, 8}) {
    WorkerCrew crew(workers);
    EXPECT_EQ(crew.size(), workers);
    std::mutex mutex;
    std::map<int, std::thread::id> threadOf;
    for (int round = 0; round < 300; ++round) {
      const int items = round % 41;  // 0 .. 40 items: fewer and more than the workers
      std::vector<std::atomic<int>> hits(static_cast<size_t>(items));
      crew.run(items, [&](int item, int worker) {
        hits[static_cast<size_t>(item)].fetch_add(1);
        ASSERT_GE(worker, 0);
        ASSERT_LT(worker, workers);
        std::lock_guard<std::mutex> lock(mutex);
        auto seen = threadOf.emplace(worker, std::this_thread::get_id()).first;
        EXPECT_EQ(seen->second, std::this_thread::get_id()) << "worker " << worker << " moved thread";
      });
      for (int i = 0; i < items; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << round << " " << i;
    }
    EXPECT_EQ(threadOf.at(0), std::this_thread::get_id()) << "worker 0 is the calling thread";
  }
}

#if defined(__linux__)
// A thread's context switches so far, from /proc.
long switchesOf(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  long switches = 0;
  for (std::string line; std::getline(status, line);) {
    const size_t colon = line.find(':');
    if (line.find("ctxt_switches") != std::string::npos && colon != std::string::npos) {
      switches += std::stol(line.substr(colon + 1));
    }
  }
  return switches;
}

// Rounds on fewer workers than the crew has do not wake the others: on a machine short of cores,
// each would take one from the round's workers on its way back to sleep.
TEST(WorkerCrew, WorkersLeftOutOfARoundSleepThroughIt) {
  constexpr int kWorkers = 6;
  WorkerCrew crew(kWorkers);
  std::vector<std::atomic<long>> tidOf(kWorkers);
  std::atomic<int> arrived{0};
  crew.run(kWorkers, [&](int, int worker) {  // every worker once: each item waits for all
    tidOf[static_cast<size_t>(worker)].store(static_cast<long>(::syscall(SYS_gettid)));
    arrived.fetch_add(1);
    ASSERT_TRUE(waitUntil([&] { return arrived.load() == kWorkers; }));
  });
  for (const std::atomic<long>& tid : tidOf) ASSERT_NE(tid.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all asleep
  std::vector<long> before;
  for (int w = 2; w < kWorkers; ++w) before.push_back(switchesOf(tidOf[static_cast<size_t>(w)].load()));
  std::atomic<int> ran{0};
  const auto count = [&](int, int) { ran.fetch_add(1); };
  for (int round = 0; round < 300; ++round) crew.run(2, count, 2);
  EXPECT_EQ(ran.load(), 600);
  for (int w = 2; w < kWorkers; ++w) {
    EXPECT_LE(switchesOf(tidOf[static_cast<size_t>(w)].load()) - before[static_cast<size_t>(w - 2)], 3)
        << "worker " << w;
  }
}
#endif

TEST(WorkerCrew, AnItemsExceptionReachesTheCallerAfterEveryItemRan) {
  WorkerCrew crew(4);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::atomic<int>> ran(16);
    try {
      crew.run(16, [&](int item, int) {
        ran[static_cast<size_t>(item)] = 1;
        if (item == 11 || item == 5) throw std::runtime_error("item " + std::to_string(item));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 5");
    }
    for (const std::atomic<int>& r : ran) EXPECT_EQ(r.load(), 1);
  }
  std::atomic<int> after{0};
  crew.run(3, [&](int, int) { after.fetch_add(1); });  // the crew still works
  EXPECT_EQ(after.load(), 3);
}

// The pipeline's promises: a batch drains only after its whole fill, every output's drains come
// in batch order, a batch's fill never overlaps the drain of the batch that used its set before.
TEST(BatchPipeline, DrainsFollowFillsInBatchOrder) {
  for (int workers : {1, 2, 7}) {
    WorkerCrew crew(workers);
    constexpr uint64_t kBatches = 23;
    constexpr int kOutputs = 5;
    auto fillsOf = [](uint64_t batch) { return static_cast<int>(batch % 4 == 3 ? 1 : 6); };
    std::vector<std::atomic<int>> filled(kBatches);
    std::vector<std::atomic<int>> drainedParts(kBatches);
    std::vector<std::vector<uint64_t>> order(kOutputs);  // batches each output drained, in order
    std::vector<uint64_t> drained;
    BatchPipeline p;
    p.batches = kBatches;
    p.fillItems = fillsOf;
    p.fill = [&](uint64_t batch, int, int) {
      // The set this batch fills was last drained by batch - 2: that drain is complete.
      if (batch >= 2) {
        EXPECT_EQ(drainedParts[batch - 2].load(), kOutputs) << batch;
      }
      filled[batch].fetch_add(1);
    };
    p.drainItems = kOutputs;
    p.drain = [&](uint64_t batch, int output) {
      EXPECT_EQ(filled[batch].load(), fillsOf(batch)) << batch;
      order[static_cast<size_t>(output)].push_back(batch);
      drainedParts[batch].fetch_add(1);
    };
    p.drained = [&](uint64_t batch) { drained.push_back(batch); };
    runPipeline(crew, p);
    std::vector<uint64_t> all(kBatches);
    for (uint64_t b = 0; b < kBatches; ++b) all[b] = b;
    for (const std::vector<uint64_t>& o : order) EXPECT_EQ(o, all) << workers;
    EXPECT_EQ(drained, all);
  }
}

// Every batch after the first is read ahead once, never more than kBatchesAhead batches ahead of
// the one being filled, even when fills wait for it; what a read-ahead throws is ignored.
TEST(BatchPipeline, ReadAheadFetchesEachLaterBatchOnceAheadOfItsFill) {
  for (int workers : {1, 4}) {
    WorkerCrew crew(workers);
    constexpr uint64_t kBatches = 3 * kBatchesAhead;
    std::vector<std::atomic<int>> asked(kBatches);
    std::atomic<uint64_t> filling{0};
    BatchPipeline p;
    p.batches = kBatches;
    p.fillItems = [](uint64_t) { return 3; };
    p.fill = [&](uint64_t batch, int item, int) {
      filling.store(batch);
      // Fills that wait for their batch's read-ahead.
      if (item == 0 && batch > 0) waitUntil([&] { return asked[batch].load() > 0; });
    };
    p.drainItems = 2;
    p.drain = [](uint64_t, int) {};
    p.readAhead = [&](uint64_t batch) {
      EXPECT_LE(batch, filling.load() + 1 + kBatchesAhead) << batch;
      asked[batch].fetch_add(1);
      if (batch == 5) throw std::runtime_error("ignored");
    };
    runPipeline(crew, p);
    EXPECT_EQ(asked[0].load(), 0);
    for (uint64_t b = 1; b < kBatches; ++b) EXPECT_EQ(asked[b].load(), 1) << b;
  }
}

#if defined(__linux__)
// Read-ahead lanes that wait for their batch to come within reach sleep until it does: a round
// wakes the one lane its fill brings a batch within reach of, not every lane.
TEST(BatchPipeline, ARoundWakesOnlyTheReadAheadItBringsWithinReach) {
  WorkerCrew crew(2);
  constexpr uint64_t kBatches = 200;
  std::mutex mutex;
  std::set<long> lanes;
  long before = 0;
  long after = 0;
  const auto switchesOfLanes = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    long sum = 0;
    for (long tid : lanes) sum += switchesOf(tid);
    return sum;
  };
  BatchPipeline p;
  p.batches = kBatches;
  p.fillItems = [](uint64_t) { return 1; };
  p.fill = [&](uint64_t batch, int, int) {
    // Long enough for the lanes to run ahead and wait.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (batch == 50) before = switchesOfLanes();
    if (batch == 150) after = switchesOfLanes();
  };
  p.drainItems = 1;
  p.drain = [](uint64_t, int) {};
  p.readAhead = [&](uint64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    lanes.insert(static_cast<long>(::syscall(SYS_gettid)));
  };
  runPipeline(crew, p);
  EXPECT_EQ(lanes.size(), static_cast<size_t>(kReadLanes));
  // About one a round for the lane that reads; every lane's each round when all were woken.
  EXPECT_LT(after - before, 3 * 100);
}
#endif

// A pipeline that stops (a cancel, a failure) does not wait for the reads ahead under way: each
// is told to give up, as one from a slow card would at its next piece.
TEST(BatchPipeline, StoppingTellsTheReadsAheadUnderWayToGiveUp) {
  WorkerCrew crew(2);
  std::atomic<int> started{0};
  std::atomic<int> toldToStop{0};
  BatchPipeline p;
  p.batches = 40;
  p.fillItems = [](uint64_t) { return 2; };
  p.fill = [](uint64_t, int, int) {};
  p.drainItems = 1;
  p.drain = [](uint64_t, int) {};
  int rounds = 0;
  p.beforeRound = [&] {
    // Once a read ahead is under way.
    if (rounds == 1) waitUntil([&] { return started.load() > 0; });
    if (++rounds == 2) throw std::runtime_error("cancelled");
  };
  p.readAhead = [&](uint64_t) {
    started.fetch_add(1);
    // A read that would take 10 s.
    if (waitUntil([] { return sys::readsIntoCacheStopped(); })) toldToStop.fetch_add(1);
  };
  EXPECT_THROW(runPipeline(crew, p), std::runtime_error);
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(toldToStop.load(), started.load());
}

TEST(BatchPipeline, BeforeRoundStopsItByThrowing) {
  WorkerCrew crew(3);
  int rounds = 0;
  std::atomic<int> fills{0};
  BatchPipeline p;
  p.batches = 10;
  p.fillItems = [](uint64_t) { return 4; };
  p.fill = [&](uint64_t, int, int) { fills.fetch_add(1); };
  p.drainItems = 1;
  p.drain = [](uint64_t, int) {};
  p.beforeRound = [&] {
    if (++rounds == 3) throw std::runtime_error("stop");
  };
  EXPECT_THROW(runPipeline(crew, p), std::runtime_error);
  EXPECT_EQ(fills.load(), 8);  // two rounds ran
}

// Fills that wait (as on a slow disk) leave one worker at work after a few rounds (the system's
// read-ahead keeps a real disk busy meanwhile); fills that keep the CPU busy keep every worker
// at work.
// Workers of the last batch when every fill takes 2 ms, asleep (waiting) or spinning (busy).
size_t workersOfLastBatch(bool waiting, int workers, int coresFree = 0) {
  WorkerCrew crew(workers);
  std::mutex mutex;
  std::vector<std::set<int>> workersOf(12);
  BatchPipeline p;
  p.batches = workersOf.size();
  p.fillItems = [](uint64_t) { return 12; };
  p.fill = [&](uint64_t batch, int, int worker) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    if (waiting) {
      std::this_thread::sleep_until(until);
    } else {
      while (std::chrono::steady_clock::now() < until) {}
    }
    std::lock_guard<std::mutex> lock(mutex);
    workersOf[batch].insert(worker);
  };
  p.drainItems = 1;
  p.drain = [](uint64_t, int) {};
  if (coresFree > 0) p.coresFree = [coresFree] { return coresFree; };
  runPipeline(crew, p);
  return workersOf.back().size();
}

TEST(BatchPipeline, WorkersFollowWhatTheRoundsKeepBusy) {
  constexpr int kWorkers = 6;
  EXPECT_EQ(workersOfLastBatch(true, kWorkers), 1u);
  // Spinning workers look busy only while the machine gives them its cores: a loaded machine (or
  // an emulator) may starve a run, so one of a few runs must keep most of them.
  size_t busiest = 0;
  for (int attempt = 0; attempt < 5 && busiest < kWorkers / 2; ++attempt) {
    busiest = std::max(busiest, workersOfLastBatch(false, kWorkers));
  }
  EXPECT_GE(busiest, static_cast<size_t>(kWorkers / 2));
  // Busy rounds on a machine whose other work leaves two cores free take no more than two.
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_LE(workersOfLastBatch(false, kWorkers, 2), 2u);
}

TEST(BatchBuffers, RunsLieBackToBackAndOutputsAndSetsApart) {
  BatchBuffers buffers(3, 7680, 32);
  for (uint64_t batch : {0, 1}) {
    for (size_t output = 0; output < 3; ++output) {
      EXPECT_EQ(buffers.run(batch, output, 5), buffers.run(batch, output, 0) + 5 * 7680);
      if (output > 0) {
        EXPECT_GE(buffers.run(batch, output, 0), buffers.run(batch, output - 1, 31) + 7680);
      }
    }
  }
  EXPECT_EQ(buffers.run(2, 1, 3), buffers.run(0, 1, 3));
  EXPECT_NE(buffers.run(1, 1, 3), buffers.run(0, 1, 3));
  // The last run of an output is writable to its end (ASan catches an overrun).
  buffers.run(1, 2, 31)[7679] = 1;
}

}  // namespace
}  // namespace extract
