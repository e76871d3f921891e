// One batch of worker threads: start one thread per worker, join them all in order. Thread start
// and join are the only synchronisation; each worker touches only its own record.
#pragma once

#include <functional>

namespace extract {

// Runs work(0) .. work(count - 1) on a new thread each and joins them in order. If a thread
// cannot be started, the ones already running are joined and an Error is thrown
// ("Unable to start worker thread: <reason>"). `work` must not throw.
void runWorkerBatch(int count, const std::function<void(int)>& work);

}  // namespace extract
