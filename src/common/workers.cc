#include "common/workers.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "common/error.h"

namespace extract {

void runWorkerBatch(int count, const std::function<void(int)>& work) {
  const size_t n = static_cast<size_t>(count > 0 ? count : 0);
  std::vector<std::exception_ptr> failures(n);
  std::vector<std::thread> threads;
  threads.reserve(n);
  int startFailure = 0;
  for (size_t k = 0; k < n; ++k) {
    try {
      threads.emplace_back([&work, &failures, k] {
        try {
          work(static_cast<int>(k));
        } catch (...) {
          failures[k] = std::current_exception();
        }
      });
    } catch (const std::system_error& e) {
      startFailure = e.code().value() ? e.code().value() : 1;
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (startFailure) throw Error("Unable to start worker thread: " + systemReason(startFailure), startFailure);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void runSpread(int items, int threads, const std::function<void(int)>& work) {
  const int n = threads < items ? threads : items;
  if (n <= 1) {
    for (int i = 0; i < items; ++i) work(i);
    return;
  }
  runWorkerBatch(n, [&](int t) {
    for (int i = t; i < items; i += n) work(i);
  });
}

}  // namespace extract
