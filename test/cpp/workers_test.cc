#include "common/workers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace extract {
namespace {

TEST(WorkerCrew, EachBatchRunsEveryItemOnceOnItsOwnWorker) {
  WorkerCrew crew(8);
  std::vector<std::thread::id> ids(8);
  for (int batch = 0; batch < 200; ++batch) {
    const int count = batch % 9;  // 0 .. 8 items, some batches leave workers idle
    std::vector<int> hits(8, 0);
    crew.run(count, [&](int k) {
      ++hits[static_cast<size_t>(k)];
      if (batch == 8) ids[static_cast<size_t>(k)] = std::this_thread::get_id();
      if (batch > 8 && ids[static_cast<size_t>(k)] != std::this_thread::get_id()) hits[static_cast<size_t>(k)] += 100;
    });
    for (int k = 0; k < 8; ++k) EXPECT_EQ(hits[static_cast<size_t>(k)], k < count ? 1 : 0) << batch << " " << k;
  }
}

TEST(WorkerCrew, AnItemsExceptionReachesTheCallerAfterEveryItemRan) {
  WorkerCrew crew(8);
  for (int round = 0; round < 2; ++round) {
    std::vector<int> ran(8, 0);
    try {
      crew.run(8, [&](int k) {
        ran[static_cast<size_t>(k)] = 1;
        if (k == 5 || k == 2) throw std::runtime_error("item " + std::to_string(k));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 2");
    }
    EXPECT_EQ(ran, std::vector<int>(8, 1));
  }
  int after = 0;
  crew.run(3, [&](int) { __atomic_add_fetch(&after, 1, __ATOMIC_RELAXED); });  // the crew still works
  EXPECT_EQ(after, 3);
}

TEST(WorkerCrew, SpreadGivesEveryItemOnce) {
  for (int threads : {1, 3, 16}) {
    WorkerCrew crew(threads);
    for (int items : {0, 1, 5, 32}) {
      std::vector<int> hits(static_cast<size_t>(items), 0);
      crew.spread(items, [&](int i) { ++hits[static_cast<size_t>(i)]; });
      EXPECT_EQ(hits, std::vector<int>(static_cast<size_t>(items), 1)) << threads << " " << items;
    }
  }
}

}  // namespace
}  // namespace extract
