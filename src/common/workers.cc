#include "common/workers.h"

#include <system_error>
#include <thread>
#include <vector>

#include "common/error.h"

namespace extract {

void runWorkerBatch(int count, const std::function<void(int)>& work) {
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count > 0 ? count : 0));
  int failure = 0;
  for (int k = 0; k < count; ++k) {
    try {
      threads.emplace_back(work, k);
    } catch (const std::system_error& e) {
      failure = e.code().value() ? e.code().value() : 1;
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (failure) throw Error("Unable to start worker thread: " + systemReason(failure), failure);
}

}  // namespace extract
