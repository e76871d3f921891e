/*
 * Runs batches on a fixed set of threads. run publishes the work and its count, then raises
 * generation_; workers in serve notice the new number, run their item and lower pending_, and the
 * last one wakes the caller. The batch fields are shared, so runs must not overlap or be started
 * from inside an item.
 */
#include "common/workers.h"

#include <chrono>
#include <system_error>

#include "common/error.h"

namespace extract {

namespace {

constexpr std::chrono::microseconds kSpin{100};

// Spins until ready() holds or the spin time is up; true when it holds.
template <typename Ready>
bool spinFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned n = 0;; ++n) {
    if (ready()) return true;
    // The clock is read once in 64 turns, so the spin can slightly outlast kSpin.
    if ((n & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
}

}  // namespace

WorkerCrew::WorkerCrew(int threads) {
  const int n = threads > 0 ? threads : 0;
  failures_.resize(static_cast<size_t>(n));
  threads_.reserve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    try {
      threads_.emplace_back(&WorkerCrew::serve, this, k);
    } catch (const std::system_error& e) {
      const int reason = e.code().value() ? e.code().value() : 1;
      // The destructor does not run when a constructor throws, and destroying a joinable thread
      // would end the process.
      stop();  // the ones already running
      throw Error("Unable to start worker thread: " + systemReason(reason), reason);
    }
  }
}

WorkerCrew::~WorkerCrew() { stop(); }

void WorkerCrew::stop() {
  {
    // Without the lock, a worker between its check and its sleep would miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  start_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerCrew::serve(int index) {
  unsigned long seen = 0;
  for (;;) {
    auto ready = [&] { return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen; };
    if (!spinFor(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, ready);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    if (index < count_) {
      try {
        (*work_)(index);
      } catch (...) {
        // Each worker writes just its own slot, so no lock is needed.
        failures_[static_cast<size_t>(index)] = std::current_exception();
      }
    }
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

void WorkerCrew::run(int count, const std::function<void(int)>& work) {
  if (count > size()) count = size();
  if (count <= 0) return;
  work_ = &work;
  count_ = count;
  pending_.store(size(), std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The release makes work_, count_ and pending_ visible to workers that load the new number.
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  auto done = [&] { return pending_.load(std::memory_order_acquire) == 0; };
  if (!spinFor(done)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, done);
  }
  for (int k = 0; k < count; ++k) {
    if (failures_[static_cast<size_t>(k)]) {
      const std::exception_ptr first = failures_[static_cast<size_t>(k)];
      // Cleared so that the next batch does not rethrow an old failure.
      for (std::exception_ptr& failure : failures_) failure = nullptr;
      std::rethrow_exception(first);
    }
  }
}

void WorkerCrew::spread(int items, const std::function<void(int)>& work) {
  const int n = items < size() ? items : size();
  if (n <= 1) {
    for (int i = 0; i < items; ++i) work(i);
    return;
  }
  run(n, [&](int t) {
    // With 7 items on 3 workers, worker 0 takes 0, 3 and 6. A throw skips the rest of that
    // worker's items only.
    for (int i = t; i < items; i += n) work(i);
  });
}

}  // namespace extract
