'use strict';
// The Promise API's options checked in their own terms, before any file is looked at, with every
// default resolved: the request that planning (lib/plan.js) meets with the input.
const os = require('node:os');
const { typeError, rangeError, describe } = require('./errors');
const { parseTemplate } = require('./naming');
const { cutNumber, DEFAULT_MIN_CUT_LENGTH } = require('./cuts');
const limits = require('./limits');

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

// A session's sample rate: its 24-bit outputs' header holds the bytes per second in 32 bits.
function sessionRate(value, name) {
  integer(value, name, 1, 2 ** 31 - 1);
  if (value > limits.sessionRate) {
    throw rangeError(`${name}: ${value} Hz is too high: the WAV header cannot hold its byte rate (${value} x 3 bytes ` +
      `a second passes 32 bits; 24-bit outputs take at most ${limits.sessionRate} Hz)`);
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

// The cores this process may use; on one to three cores two workers a core, up to 4: a worker
// often waits in the system (page cache writes, reads), and a small machine keeps its cores busy
// with a few more. The split puts workers that only wait to sleep and uses no more than a batch
// has blocks.
function defaultThreads() {
  const cores = os.availableParallelism();
  return Math.min(Math.max(cores, Math.min(2 * cores, 4)), limits.threads);
}


// Channel numbers; their range once the channel count is known (channels undefined: types only).
function checkSelect(select, channels) {
  for (const channel of select) {
    if (typeof channel !== 'number') throw typeError(`select: expected channel numbers, got ${describe(channel)}`);
    if (channels !== undefined && (!Number.isInteger(channel) || channel < 1 || channel > channels)) {
      throw rangeError(`select: channel ${describe(channel)} is outside 1..${channels}`);
    }
  }
}

// A cut's name becomes a folder: one path component, not "." or "..".
function checkCutName(name, label) {
  if (typeof name !== 'string') throw typeError(`${label}: expected a string, got ${describe(name)}`);
  if (name === '' || name === '.' || name === '..' || /[/\\\0]/.test(name)) {
    throw rangeError(`${label}: expected a folder name (no /, \\ or NUL, not . or ..), got ${describe(name)}`);
  }
  if (name.startsWith('.')) throw rangeError(`${label}: ${describe(name)} begins with '.', which makes a hidden folder`);
}

// `cuts` in its own terms: undefined, 'markers', or [{ from, to, name }] returned with every name
// set (the cut's number where none is given).
function checkCuts(cuts, { kind, log, from, to, minCutLength }) {
  if (minCutLength !== undefined && cuts !== 'markers') throw typeError("minCutLength: only with cuts: 'markers'");
  if (cuts === undefined) return undefined;
  if (from !== undefined || to !== undefined) {
    throw typeError(`cuts: give either cuts or ${from !== undefined ? 'from' : 'to'}, not both`);
  }
  if (cuts === 'markers') {
    if (kind !== 'recording') throw typeError('cuts: only a recording has markers to cut at');
    if (log === undefined) throw typeError('cuts: cutting at the markers needs the recording\'s log');
    if (minCutLength !== undefined) seconds(minCutLength, 'minCutLength');
    return 'markers';
  }
  if (!Array.isArray(cuts)) {
    throw typeError(`cuts: expected an array of { from, to, name } or 'markers', got ${describe(cuts)}`);
  }
  if (cuts.length === 0) throw rangeError('cuts: expected at least one cut');
  if (cuts.length > limits.cuts) throw rangeError(`cuts: at most ${limits.cuts} cuts, got ${cuts.length}`);
  const names = new Set();
  return cuts.map((cut, i) => {
    const label = `cuts[${i}]`;
    if (cut === null || typeof cut !== 'object' || Array.isArray(cut)) {
      throw typeError(`${label}: expected an object { from, to, name }, got ${describe(cut)}`);
    }
    const { from: start = 0, to: end, name = cutNumber(i, cuts.length) } = cut;
    seconds(start, `${label}.from`);
    if (end !== undefined) {
      seconds(end, `${label}.to`);
      if (!(end > start)) throw rangeError(`${label}.to: expected a time after from (${start}), got ${end}`);
    }
    checkCutName(name, `${label}.name`);
    if (names.has(name)) {
      const what = cut.name === undefined ? `${describe(name)}, its default name (the cut's number),` : describe(name);
      throw rangeError(`${label}.name: ${what} names an earlier cut too`);
    }
    names.add(name);
    return { from: start, to: end, name };
  });
}

// The option names of each call; those a kind does not take are refused with a reason of their
// own (a session has no log). A scan writes nothing: none of what names, fills or skips outputs.
const OPTION_NAMES = {
  split: ['files', 'outDir', 'sampleRate', 'channels', 'select', 'from', 'to', 'cuts', 'threads', 'name', 'durable',
    'onProgress', 'signal', 'levels', 'silenceDb', 'skipSilent', 'log', 'keepIxml', 'regions', 'minCutLength',
    'continuity', 'overwrite', 'hashes', 'verify', 'hashInputs', 'manifest'],
  scan: ['files', 'sampleRate', 'channels', 'select', 'from', 'to', 'threads', 'onProgress', 'signal', 'silenceDb',
    'points', 'log', 'continuity'],
};

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one name to another,
// letters' case aside.
function editDistance(a, b) {
  a = a.toLowerCase();
  b = b.toLowerCase();
  const d = Array.from({ length: a.length + 1 }, (_, i) => [i, ...new Array(b.length).fill(0)]);
  for (let j = 1; j <= b.length; j++) d[0][j] = j;
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.length][b.length];
}

// A misspelled option would be ignored and the call do what the caller did not ask (every
// channel for a misspelled `select`): an unknown name is refused, with the closest known one.
function refuseUnknownNames(options, purpose, known = OPTION_NAMES[purpose]) {
  for (const name of Object.keys(options)) {
    if (known.includes(name)) continue;
    if (purpose === 'scan' && OPTION_NAMES.split.includes(name)) {
      throw typeError(`${name}: not an option of a scan, which reads the input and writes nothing`);
    }
    const [closest] = known.map((k) => ({ k, d: editDistance(name, k) })).sort((x, y) => x.d - y.d);
    const near = closest.d <= Math.max(1, Math.floor(name.length / 3));
    throw typeError(near ? `${name}: unknown option; did you mean ${closest.k}?` :
      `${name}: unknown option; the options are ${known.join(', ')}`);
  }
}

// What every long call takes beside its options: a progress callback and an AbortSignal.
function checkRunHooks(onProgress, signal) {
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw typeError(`onProgress: expected a function, got ${describe(onProgress)}`);
  }
  if (signal !== undefined && (signal === null || typeof signal !== 'object' || typeof signal.aborted !== 'boolean' ||
      typeof signal.addEventListener !== 'function')) {
    throw typeError(`signal: expected an AbortSignal, got ${describe(signal)}`);
  }
}

// Checks the options in their own terms, before any file is looked at. Returns { request,
// onProgress, signal }; a recording's sampleRate and channels, and `to`, may be left undefined,
// to come from the input (planSplit). `purpose`: 'split', or 'scan' (no outDir; its own options).
function splitOptions(options, kind, purpose = 'split') {
  if (options === null || typeof options !== 'object') {
    throw typeError(`options: expected an object, got ${describe(options)}`);
  }
  refuseUnknownNames(options, purpose);
  const { files, sampleRate, channels, select, from, to, threads, log, name, keepIxml, regions, cuts,
    minCutLength, onProgress, signal, durable = true, overwrite = false, continuity, verify = false,
    hashes = true, hashInputs = 'read', manifest = false } = options;
  // A scan names no outputs.
  const outDir = purpose === 'scan' ? undefined : options.outDir;

  if (!Array.isArray(files)) throw typeError(`files: expected an array of paths, got ${describe(files)}`);
  if (files.length === 0) throw rangeError('files: expected at least one path');
  if (files.length > limits.files) throw rangeError(`files: at most ${limits.files} files, got ${files.length}`);
  files.forEach((file, i) => path(file, `files[${i}]`));

  if (purpose === 'split') path(outDir, 'outDir');
  // A recording's fmt chunk tells its rate and channels; a session's files do not.
  const describes = kind === 'recording';
  // A scan writes no header; a recording's own rate is its probe's to refuse.
  if (purpose === 'split' && !describes) sessionRate(sampleRate, 'sampleRate');
  else if (!describes || sampleRate !== undefined) integer(sampleRate, 'sampleRate', 1, 2 ** 31 - 1);
  if (!describes || channels !== undefined) integer(channels, 'channels', 1, limits.channels);

  if (select !== undefined) {
    if (!Array.isArray(select)) throw typeError(`select: expected an array of channel numbers, got ${describe(select)}`);
    if (select.length === 0) throw rangeError('select: expected at least one channel');
    // A recording's channel count is checked against its file first.
    checkSelect(select, describes ? undefined : channels);
  }

  if (from !== undefined) seconds(from, 'from');
  if (to !== undefined) {
    seconds(to, 'to');
    if (!(to > (from ?? 0))) throw rangeError(`to: expected a time after from (${from ?? 0}), got ${to}`);
  }

  const workers = integer(threads, 'threads', 1, limits.threads, defaultThreads());

  if (log !== undefined) {
    if (kind !== 'recording') throw typeError('log: only a recording takes a log file');
    path(log, 'log');
  }
  if (name !== undefined) {
    if (typeof name !== 'string') throw typeError(`name: expected a template string, got ${describe(name)}`);
    parseTemplate(name);
  }
  if (keepIxml !== undefined) {
    if (kind !== 'recording') throw typeError('keepIxml: only a recording has iXML to keep');
    if (typeof keepIxml !== 'boolean') throw typeError(`keepIxml: expected true or false, got ${describe(keepIxml)}`);
  }
  if (typeof durable !== 'boolean') throw typeError(`durable: expected true or false, got ${describe(durable)}`);
  if (typeof overwrite !== 'boolean') throw typeError(`overwrite: expected true or false, got ${describe(overwrite)}`);
  if (typeof verify !== 'boolean') throw typeError(`verify: expected true or false, got ${describe(verify)}`);
  if (typeof manifest !== 'boolean') throw typeError(`manifest: expected true or false, got ${describe(manifest)}`);
  if (hashInputs !== 'read' && hashInputs !== 'whole' && hashInputs !== 'none') {
    throw typeError(`hashInputs: expected 'read', 'whole' or 'none', got ${describe(hashInputs)}`);
  }
  if (typeof hashes !== 'boolean') throw typeError(`hashes: expected true or false, got ${describe(hashes)}`);
  if (!hashes && (verify || manifest)) {
    throw typeError(`${verify ? 'verify' : 'manifest'}: needs the outputs' hashes, which hashes: false leaves out`);
  }
  if (regions !== undefined) {
    if (kind !== 'recording') throw typeError('regions: only a recording has markers');
    if (typeof regions !== 'boolean') throw typeError(`regions: expected true or false, got ${describe(regions)}`);
    // The regions run from marker to marker of the log; without one there are none to write.
    if (regions && log === undefined) throw rangeError('regions: needs a log, whose markers it turns into regions');
  }
  if (continuity !== undefined) {
    if (kind !== 'recording') throw typeError('continuity: only a recording\'s files say whether they belong together');
    if (typeof continuity !== 'boolean') throw typeError(`continuity: expected true or false, got ${describe(continuity)}`);
  }
  const cutList = checkCuts(cuts, { kind, log, from, to, minCutLength });

  checkRunHooks(onProgress, signal);

  const request = {
    kind, files: files.slice(), outDir, sampleRate, channels, select, from: from ?? 0, to, threads: workers, log, name,
    keepIxml: keepIxml === true, durable, overwrite, regions: regions === true, cuts: cutList,
    minCutLength: minCutLength ?? DEFAULT_MIN_CUT_LENGTH, continuity: continuity !== false, hashes, verify,
    hashInputs, manifest,
  };
  return { request, onProgress, signal };
}

module.exports = { splitOptions, checkSelect, checkRunHooks, path, integer, sessionRate, defaultThreads, refuseUnknownNames, OPTION_NAMES };
