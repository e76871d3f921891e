'use strict';
// Validation of the Promise API's options, in their own terms, and their translation into the
// plain record the native side takes (frames instead of seconds, an output prefix, channel list).
const os = require('node:os');

const MAX_CHANNELS = 32;
const MAX_THREADS = 64;
const MAX_FILES = 256;

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  return typeof value;
}

function typeError(message) {
  const err = new TypeError(message);
  err.code = 'ERR_INVALID_ARG_TYPE';
  return err;
}

function rangeError(message) {
  const err = new RangeError(message);
  err.code = 'ERR_OUT_OF_RANGE';
  return err;
}

function path(value, name) {
  if (typeof value !== 'string') throw typeError(`${name}: expected a path string, got ${describe(value)}`);
  if (value === '') throw rangeError(`${name}: expected a path, got an empty string`);
  if (value.includes('\0')) throw rangeError(`${name}: a path must not contain a NUL character`);
  return value;
}

function integer(value, name, min, max, fallback) {
  if (value === undefined && fallback !== undefined) return fallback;
  if (typeof value !== 'number') throw typeError(`${name}: expected an integer, got ${describe(value)}`);
  if (!Number.isInteger(value) || value < min || value > max) {
    throw rangeError(`${name}: expected an integer from ${min} to ${max}, got ${describe(value)}`);
  }
  return value;
}

function seconds(value, name) {
  if (typeof value !== 'number') throw typeError(`${name}: expected a number of seconds, got ${describe(value)}`);
  if (!Number.isFinite(value) || value < 0) {
    throw rangeError(`${name}: expected a number of seconds from 0 on, got ${describe(value)}`);
  }
  return value;
}

function defaultThreads() {
  return Math.min(os.availableParallelism(), MAX_THREADS);
}

// Returns { native, onProgress, signal } for a session (kind 'session') or a recording.
function splitOptions(options, kind) {
  if (options === null || typeof options !== 'object') {
    throw typeError(`options: expected an object, got ${describe(options)}`);
  }
  const { files, outDir, sampleRate, channels, select, from = 0, to, threads, log, onProgress, signal } = options;

  if (!Array.isArray(files)) throw typeError(`files: expected an array of paths, got ${describe(files)}`);
  if (files.length === 0) throw rangeError('files: expected at least one path');
  if (files.length > MAX_FILES) throw rangeError(`files: at most ${MAX_FILES} files, got ${files.length}`);
  files.forEach((file, i) => path(file, `files[${i}]`));

  path(outDir, 'outDir');
  integer(sampleRate, 'sampleRate', 1, 2 ** 31 - 1);
  integer(channels, 'channels', 1, MAX_CHANNELS);

  let chosen;
  if (select === undefined) {
    chosen = Array.from({ length: channels }, (_, i) => i + 1);
  } else {
    if (!Array.isArray(select)) throw typeError(`select: expected an array of channel numbers, got ${describe(select)}`);
    if (select.length === 0) throw rangeError('select: expected at least one channel');
    for (const channel of select) {
      if (typeof channel !== 'number') throw typeError(`select: expected channel numbers, got ${describe(channel)}`);
      if (!Number.isInteger(channel) || channel < 1 || channel > channels) {
        throw rangeError(`select: channel ${describe(channel)} is outside 1..${channels}`);
      }
    }
    chosen = [...new Set(select)].sort((a, b) => a - b);
  }

  seconds(from, 'from');
  if (to === undefined) throw typeError('to: expected a number of seconds (where the cut ends), got undefined');
  seconds(to, 'to');
  if (!(to > from)) throw rangeError(`to: expected a time after from (${from}), got ${to}`);
  const startFrame = Math.round(from * sampleRate);
  const endFrame = Math.round(to * sampleRate);
  if (!Number.isSafeInteger(endFrame)) throw rangeError(`to: ${to} seconds is too far`);

  const workers = integer(threads, 'threads', 1, MAX_THREADS, defaultThreads());

  if (log !== undefined) {
    if (kind !== 'recording') throw typeError('log: only a recording takes a log file');
    path(log, 'log');
  }
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw typeError(`onProgress: expected a function, got ${describe(onProgress)}`);
  }
  if (signal !== undefined && (signal === null || typeof signal !== 'object' || typeof signal.aborted !== 'boolean' ||
      typeof signal.addEventListener !== 'function')) {
    throw typeError(`signal: expected an AbortSignal, got ${describe(signal)}`);
  }

  const native = {
    files: files.slice(),
    outPrefix: outDir.endsWith('/') ? outDir : `${outDir}/`,
    sampleRate,
    channels,
    select: chosen,
    startFrame,
    endFrame,
    threads: workers,
    log,
  };
  return { native, onProgress, signal };
}

module.exports = { splitOptions, defaultThreads, MAX_CHANNELS, MAX_THREADS };
