'use strict';
// splitSession(options) and splitRecording(options): Promise-returning splits that run on a
// native thread of their own, with progress reports and cancellation by an AbortSignal.
const fs = require('node:fs');
const addon = require('./addon');
const { splitOptions } = require('./options');

// The engines take a missing log for no log at all, as the raw function must; a log named here
// that is not there is a mistake that would lose the markers and the date, so it is refused.
const LOG_MISSING = { ENOENT: 'No such file or directory', ENOTDIR: 'Not a directory' };

async function checkLog(log) {
  try {
    await fs.promises.stat(log);
  } catch (err) {
    if (!LOG_MISSING[err.code]) return;  // the engine reports anything else itself
    const missing = new Error(`Unable to open log file ${log}: ${LOG_MISSING[err.code]}`);
    missing.code = err.code;
    missing.path = log;
    throw missing;
  }
}

function run(begin, options, kind) {
  let parsed;
  try {
    parsed = splitOptions(options, kind);
  } catch (err) {
    return Promise.reject(err);
  }
  const { native, onProgress, signal } = parsed;
  // Nothing is touched when the signal has already fired.
  if (signal && signal.aborted) return Promise.reject(signal.reason);
  if (native.log === undefined) return start(begin, native, onProgress, signal);
  return checkLog(native.log).then(() => {
    if (signal && signal.aborted) throw signal.reason;
    return start(begin, native, onProgress, signal);
  });
}

function start(begin, native, onProgress, signal) {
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
    handle = begin(native, report);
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
