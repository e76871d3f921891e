// The worker threads of one split. They are started once and given one batch after another:
// the calling thread hands out the batch and waits until every worker is done with it, so a
// batch's blocks are all read and split before any is appended, exactly as with a fresh thread
// per block, without paying for thread creation on every batch. Batches follow each other within
// a millisecond, so a waiting worker spins briefly before it sleeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace extract {

class WorkerCrew {
 public:
  // Starts `threads` workers. If one cannot be started, those already running are stopped and
  // an Error is thrown ("Unable to start worker thread: <reason>").
  explicit WorkerCrew(int threads);
  ~WorkerCrew();  // stops and joins every worker
  WorkerCrew(const WorkerCrew&) = delete;
  WorkerCrew& operator=(const WorkerCrew&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }

  // Runs work(0) .. work(count - 1), item k on worker k (count is at most size()), and returns
  // when all are done. An exception thrown by an item is rethrown here once all are done (the
  // lowest item's, when several throw).
  void run(int count, const std::function<void(int)>& work);

  // items spread over the workers: worker t takes items t, t + n, t + 2n, ...
  void spread(int items, const std::function<void(int)>& work);

 private:
  void serve(int index);
  void stop();

  std::vector<std::thread> threads_;
  std::vector<std::exception_ptr> failures_;
  // Every worker takes part in every batch (those past `count_` do nothing), so no worker can
  // fall a batch behind: the next batch starts only when `pending_` has come down to 0.
  const std::function<void(int)>* work_ = nullptr;
  int count_ = 0;
  std::atomic<unsigned long> generation_{0};
  std::atomic<int> pending_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // only for sleeping: the condition variables below
  std::condition_variable start_;
  std::condition_variable done_;
};

}  // namespace extract
