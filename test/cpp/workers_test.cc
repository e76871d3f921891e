#include "common/workers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace extract {
namespace {

TEST(WorkerBatch, EveryWorkerRunsOnceOnItsOwnSlot) {
  for (int count : {0, 1, 7, 64}) {
    std::vector<int> hits(static_cast<size_t>(count), 0);
    runWorkerBatch(count, [&](int k) { hits[static_cast<size_t>(k)] += k + 1; });
    for (int k = 0; k < count; ++k) EXPECT_EQ(hits[static_cast<size_t>(k)], k + 1) << count;
  }
}

TEST(WorkerBatch, AWorkersExceptionReachesTheCallerAfterEveryoneRan) {
  std::vector<int> ran(8, 0);
  try {
    runWorkerBatch(8, [&](int k) {
      ran[static_cast<size_t>(k)] = 1;
      if (k == 5 || k == 2) throw std::runtime_error("worker " + std::to_string(k));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker 2");
  }
  EXPECT_EQ(ran, std::vector<int>(8, 1));
}

TEST(Spread, EveryItemOnceWhateverTheThreadCount) {
  for (int threads : {1, 3, 16}) {
    for (int items : {0, 1, 5, 32}) {
      std::vector<int> hits(static_cast<size_t>(items), 0);
      runSpread(items, threads, [&](int i) { ++hits[static_cast<size_t>(i)]; });
      EXPECT_EQ(hits, std::vector<int>(static_cast<size_t>(items), 1)) << threads << " " << items;
    }
  }
}

}  // namespace
}  // namespace extract
