'use strict';
// splitSession(options) and splitRecording(options): Promise-returning splits that run on a
// native thread of their own, with progress reports and cancellation by an AbortSignal.
const addon = require('./addon');
const { splitOptions } = require('./options');

function run(start, options, kind) {
  let parsed;
  try {
    parsed = splitOptions(options, kind);
  } catch (err) {
    return Promise.reject(err);
  }
  const { native, onProgress, signal } = parsed;
  // Nothing is touched when the signal has already fired.
  if (signal && signal.aborted) return Promise.reject(signal.reason);

  let handle;
  let progressFailure;
  // A throwing onProgress cancels the split; the Promise then rejects with what it threw.
  const report = onProgress && ((progress) => {
    if (progressFailure) return;
    try {
      onProgress(progress);
    } catch (err) {
      progressFailure = { err };
      handle.cancel();
    }
  });
  try {
    handle = start(native, report);
  } catch (err) {
    return Promise.reject(err);
  }

  const onAbort = () => handle.cancel();
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  const done = () => {
    if (signal) signal.removeEventListener('abort', onAbort);
  };
  return handle.promise.then((result) => {
    done();
    if (progressFailure) throw progressFailure.err;
    return result;
  }, (err) => {
    done();
    if (progressFailure) throw progressFailure.err;
    if (err && err.code === 'ABORT_ERR' && signal && signal.aborted) throw signal.reason;
    throw err;
  });
}

/** Splits a session's files into one mono 24-bit WAV file per selected channel. */
function splitSession(options) {
  return run(addon._splitSession, options, 'session');
}

/** Splits a recorder's recording (one or more WAV files) into one mono WAV file per selected channel. */
function splitRecording(options) {
  return run(addon._splitRecording, options, 'recording');
}

module.exports = { splitSession, splitRecording };
