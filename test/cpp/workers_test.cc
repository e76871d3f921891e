#include "common/workers.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace extract
