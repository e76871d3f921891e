'use strict';
// The life of one native run, a split's or a scan's: its progress reports, its cancellation by an
// AbortSignal, and its stop when the process exits.
const addon = require('./addon');
const { callerStack } = require('./native');

// A process that exits with runs going stops them first: those still writing stop and the
// native side removes their temporary files; one already renaming its outputs into place ends
// that first (the exit waits), so that no set of outputs is left half old, half new. A worker's
// runs are stopped and waited for by its teardown.
const running = new Set();
let exitHooked = false;

// Hooked once the first run has started: loading node:worker_threads takes a few milliseconds,
// which are then spent while the native side works, not before it starts.
function stopWhenProcessExits(handle) {
  if (!exitHooked) {
    const { isMainThread } = require('node:worker_threads');
    process.on('exit', () => {
      for (const h of running) h.cancel();
      if (isMainThread && addon._stopPublishingForExit) addon._stopPublishingForExit();
    });
    exitHooked = true;
  }
  running.add(handle);
}

// Starts begin(native, report) (a native split or scan) and resolves to its result.
function runNative(begin, native, onProgress, signal) {
  const withStack = callerStack(runNative);
  let handle;
  let progressFailure;
  // A throwing onProgress cancels the run; the Promise then rejects with what it threw. The
  // native side waits for the end report (and every one before it) to be handled here before it
  // publishes anything, so a throw at any report still finds the earlier files as they were.
  let settled = false;
  const fail = (err) => {
    if (progressFailure) return;
    progressFailure = { err };
    handle.cancel();
  };
  const report = onProgress && ((progress) => {
    if (progressFailure) return;
    try {
      const returned = onProgress(progress);
      // An async onProgress that rejects throws late: while the run goes on that cancels it as a
      // throw does; once it has settled the rejection stays the caller's, unhandled.
      if (returned && typeof returned.then === 'function') {
        returned.then(undefined, (err) => {
          if (settled) throw err;
          fail(err);
        });
      }
    } catch (err) {
      fail(err);
    }
  });
  try {
    handle = begin(native, report);
  } catch (err) {
    return Promise.reject(err);
  }

  const onAbort = () => handle.cancel();
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  stopWhenProcessExits(handle);
  const done = () => {
    settled = true;
    running.delete(handle);
    if (signal) signal.removeEventListener('abort', onAbort);
  };
  return handle.promise.then((result) => {
    done();
    return result;
  }, (err) => {
    done();
    if (progressFailure) throw progressFailure.err;
    if (err && err.code === 'ABORT_ERR' && signal && signal.aborted) throw signal.reason;
    throw withStack(err);
  });
}

module.exports = { runNative };
