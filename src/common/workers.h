// One batch of worker threads: start one thread per worker, join them all in order. Thread start
// and join are the only synchronisation; each worker touches only its own record.
#pragma once

#include <functional>

namespace extract {

// Runs work(0) .. work(count - 1) on a new thread each and joins them in order. If a thread
// cannot be started, the ones already running are joined and an Error is thrown
// ("Unable to start worker thread: <reason>"). An exception thrown by a worker is rethrown on
// the calling thread once every worker has been joined (the lowest worker's, when several throw).
void runWorkerBatch(int count, const std::function<void(int)>& work);

// The same work spread over up to `threads` threads: thread t takes items t, t + n, t + 2n, ...
// With one thread (or one item) it runs on the calling thread.
void runSpread(int items, int threads, const std::function<void(int)>& work);

}  // namespace extract
